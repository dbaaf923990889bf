// SPDX-License-Identifier: MIT
// The operations that change the account (download, change), each with its
// result document written into out; TAVRO_E_WRITES_OFF unless the host has
// allowed writes.
#pragma once

#include "tavro_session.h"
#include "tavro_text.h"

#include <cstddef>
#include <cstdint>

// Deletes magnet id from the account.
int tavro_do_delete(const tavro_sess *sess, int64_t id, char *err, size_t err_size);
// Adds the request's link (a magnet, a web link redirecting to one, or a
// torrent file) and hands back a direct URL when the service holds the
// content already; TAVRO_E_WRITES_OFF unless writes_allowed.
int tavro_do_download(const tavro_sess *sess, const char *request, int writes_allowed,
                      tavro_buf *out, char *err, size_t err_size);
// Deletes or restarts one magnet of the account, or saves or deletes one
// saved link, as the request says (tavro_change_parse); TAVRO_E_WRITES_OFF
// unless writes_allowed. Result: {"Action":A,"Magnet":"m<id>","message":M}
// or {"Action":A,"Link":<the link as given>,"message":M}, M the service's
// data.message.
int tavro_do_change(const tavro_sess *sess, const char *request, int writes_allowed, tavro_buf *out,
                    char *err, size_t err_size);
