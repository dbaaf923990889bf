// SPDX-License-Identifier: MIT
// Text: a growable NUL-terminated buffer with every append whole or not at
// all, decimal digits without printf, hexadecimal digits, and heap copies.
// The escapes written into it are tavro_escape's.
#pragma once

#include "tavro_base.h"

#include <cstddef>
#include <cstdint>

// Growable NUL-terminated text. All-zero is empty and valid. A buffer may
// start on memory it does not own (tavro_buf_lend): it is written there
// while the text fits, and moved to the heap when it grows past it. The
// lent memory is handed back zeroed where the text was written (when the
// text moves, and by tavro_buf_free), unless the text is left there on
// purpose (tavro_buf_keep_lent).
struct tavro_buf {
  char *data;
  uint64_t len;
  uint64_t cap;
  bool borrowed; // data is the lender's, not a heap block
};

// Starts the empty buffer b on area, cap bytes (at least 1) that the
// caller owns and keeps valid while b is in use; area[0] becomes NUL.
void tavro_buf_lend(tavro_buf *b, char *area, uint64_t cap);
// Leaves b's text in the memory lent to it, and b empty.
void tavro_buf_keep_lent(tavro_buf *b);

// The appends return 0, or -1 when memory runs out; a failed append leaves
// the buffer as it was.
[[nodiscard]] int tavro_buf_add(tavro_buf *b, const void *bytes, uint64_t count);
[[nodiscard]] int tavro_buf_adds(tavro_buf *b, const char *text);
// Makes room for count more bytes and the NUL, growing by doubling from 256.
// Checked here, inline: only a growth makes a call.
[[nodiscard]] int tavro_buf_grow(tavro_buf *b, uint64_t count);
[[nodiscard]] inline int tavro_buf_reserve(tavro_buf *b, uint64_t count) {
  if (b && count < b->cap - b->len) return 0;
  return tavro_buf_grow(b, count);
}
// The same, growing to exactly that room: for a text whose final length is
// known, so that it takes no more than it needs.
[[nodiscard]] int tavro_buf_reserve_exact(tavro_buf *b, uint64_t count);
// The decimal digits of v, as "%lld" writes them.
[[nodiscard]] int tavro_buf_addi(tavro_buf *b, int64_t v);
[[nodiscard]] int tavro_buf_addf(tavro_buf *b, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void tavro_buf_free(tavro_buf *b);
// Hands over the text (a heap block, released with std::free), its spare
// room given back when there is much of it; the buffer is empty afterwards.
// Null when nothing was ever appended. A text still on lent memory is
// handed over as a heap copy (null when memory runs out).
char *tavro_buf_release(tavro_buf *b);

// The number of characters of v's decimal digits, the sign included.
size_t tavro_int_len(int64_t v);
// Writes those digits at w, which has room for tavro_int_len(v) bytes;
// returns the end. Writes no NUL.
char *tavro_int_write(char *w, int64_t v);

// The hexadecimal digit of the low four bits of v: lower case, as in JSON's
// \u escapes and identifiers, or upper case, as percent-encoding writes it.
constexpr char tavro_hex_digit(unsigned v, bool upper) {
  return "0123456789abcdef0123456789ABCDEF"[(v & 15) | (upper ? 16 : 0)];
}

// A count of bytes in decimal units, as the service counts them, written
// into out: "512 B" below 1000, else one decimal and the unit ("587.4 MB",
// kB up to EB). A rate is the same followed by "/s". (The command-line
// host writes the figures of its transfers by these two too.)
void tavro_decimal_size(char (&out)[32], int64_t bytes);
// The share of a transfer done, in whole percent (cut down, at most 100):
// done bytes (0 or more) of size (more than 0).
int tavro_percent_done(int64_t done, int64_t size);

// Heap copies (tavro_malloc); null for a null source or exhausted memory.
char *tavro_strdup(const char *text);
char *tavro_strndup(const char *bytes, size_t count);

namespace tavro {

// Owns a tavro_buf.
class Buf {
public:
  Buf() = default;
  ~Buf() { tavro_buf_free(&b_); }
  Buf(const Buf &) = delete;
  Buf &operator=(const Buf &) = delete;
  tavro_buf *get() { return &b_; }
  const char *c_str() const { return b_.data ? b_.data : ""; }
  uint64_t size() const { return b_.len; }

private:
  tavro_buf b_{};
};

} // namespace tavro
