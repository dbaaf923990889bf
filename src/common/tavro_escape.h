// SPDX-License-Identifier: MIT
// Escapes: JSON string literals (measured, then written in place or into a
// text buffer) and percent-encoded query and form fields, the value's every
// byte but RFC 3986's unreserved ones as %XX.
#pragma once

#include "tavro_text.h"

#include <array>
#include <cstddef>
#include <cstdint>

// A JSON string literal with escapes, or the word null for a null text.
[[nodiscard]] int tavro_buf_json_str(tavro_buf *b, const char *text);
// "?key=value" or "&key=value" (after a '?' already in the buffer), the
// value percent-encoded: every byte but the unreserved ones as %XX.
[[nodiscard]] int tavro_buf_query(tavro_buf *b, const char *key, const char *value);
// A form field: "key=value" (with "&" before it unless the buffer is
// empty), the value encoded as tavro_buf_query does.
[[nodiscard]] int tavro_buf_form(tavro_buf *b, const char *key, const char *value);

// The length of n bytes of text escaped for a JSON string, without quotes.
uint64_t tavro_json_chars_size(const char *text, size_t n);
// The same for text as a C text of at most *n bytes: it ends at its first
// NUL byte, and *n becomes its length. One pass over the bytes, for a text
// whose length is known only as a bound (a JSON value that may hold an
// escaped NUL).
uint64_t tavro_json_chars_measure(const char *text, size_t *n);
// Writes those characters at w, which has room for size bytes (the length
// tavro_json_chars_size or tavro_json_chars_measure gave); returns the end.
// Writes no NUL.
char *tavro_json_chars_write(char *w, const char *text, size_t n, uint64_t size);
// The room tavro_json_chars_copy may take for a text of n bytes: the
// longest escape, six bytes, for each byte.
constexpr uint64_t tavro_json_chars_room(uint64_t n) {
  return 6 * n;
}
// Writes the escaped characters of text, a C text of at most *n bytes, at
// w, in one pass; *n becomes the text's length, and the end is returned.
// It writes exactly as many bytes as tavro_json_chars_measure counts, and
// no NUL: w needs room for that many (tavro_json_chars_room of the bound
// is always enough).
char *tavro_json_chars_copy(char *w, const char *text, size_t *n);
// The length of the JSON string literal of n bytes of text, quotes included.
uint64_t tavro_json_str_size(const char *text, size_t n);
// Writes that literal at w, which has room for size bytes (the length
// tavro_json_str_size gave); returns the end. Writes no NUL.
char *tavro_json_str_write(char *w, const char *text, size_t n, uint64_t size);

// The bytes a query or form value keeps as they are (RFC 3986's unreserved
// characters); every other byte is written as %XX, with upper-case digits.
inline constexpr std::array<bool, 256> kTavroUnreserved = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
  return t;
}();
