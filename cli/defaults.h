// SPDX-License-Identifier: MIT
// The command's defaults, each written once: a request's time limits, the
// largest answer taken, and where the settings file is. The option table's
// help lines and the help's account paragraph are written from them; the
// man page (share/tavro.1.in) and README state them by hand.
#pragma once

#include <cstddef>

// The macros spell a default where a help text is put together from
// literals; the constants below are what the code reads.
#define TAVRO_CLI_TIMEOUT 60         // seconds: --timeout, one request's time limit
#define TAVRO_CLI_CONNECT_TIMEOUT 10 // seconds: --connect-timeout, the time to connect
#define TAVRO_CLI_MAX_BODY_MIB 64    // MiB: --max-body, larger answers are refused
#define TAVRO_CLI_TEXT(x) TAVRO_CLI_TEXT_(x)
#define TAVRO_CLI_TEXT_(x) #x

// The settings file: TAVRO_CLI_SETTINGS_FILE in $XDG_CONFIG_HOME when that
// is an absolute path, else in TAVRO_CLI_CONFIG_HOME in $HOME.
#define TAVRO_CLI_SETTINGS_FILE "tavro/settings.json"
#define TAVRO_CLI_CONFIG_HOME ".config"
// The second of them, as the help and messages name it.
#define TAVRO_CLI_HOME_SETTINGS "~/" TAVRO_CLI_CONFIG_HOME "/" TAVRO_CLI_SETTINGS_FILE

namespace tavro_cli {

inline constexpr double kDefaultTimeout = TAVRO_CLI_TIMEOUT;
inline constexpr double kDefaultConnectTimeout = TAVRO_CLI_CONNECT_TIMEOUT;
inline constexpr size_t kDefaultMaxBody = size_t{TAVRO_CLI_MAX_BODY_MIB} << 20;

} // namespace tavro_cli
