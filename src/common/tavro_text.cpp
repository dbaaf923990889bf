// SPDX-License-Identifier: MIT
// The text buffer, decimal digits and copies.
#include "tavro_text.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// Grows the buffer to hold count more bytes and the NUL: to exactly that
// when exact is set, else by doubling from 256. 0, or -1 with the buffer
// unchanged.
static int grow(tavro_buf *b, uint64_t count, bool exact) {
  if (!b) return -1;
  if (count > (uint64_t)INT64_MAX - b->len - 1) return -1;
  uint64_t need = b->len + count + 1;
  if (need <= b->cap) return 0;
  uint64_t cap = need;
  if (!exact) {
    cap = b->cap ? b->cap : 256;
    while (cap < need) {
      if (cap > (uint64_t)INT64_MAX / 2) return -1;
      cap *= 2;
    }
  }
  if (cap > SIZE_MAX) return -1;
  if (b->borrowed) {
    // The text leaves the lent memory for a heap block of its own, and
    // nothing of it stays behind there.
    char *p = static_cast<char *>(tavro_malloc((size_t)cap));
    if (!p) return -1;
    std::memcpy(p, b->data, (size_t)b->len + 1);
    std::memset(b->data, 0, (size_t)b->len + 1);
    b->data = p;
    b->cap = cap;
    b->borrowed = false;
    return 0;
  }
  char *p = static_cast<char *>(tavro_realloc(b->data, (size_t)cap));
  if (!p) return -1;
  b->data = p;
  b->cap = cap;
  return 0;
}

void tavro_buf_lend(tavro_buf *b, char *area, uint64_t cap) {
  area[0] = '\0';
  *b = tavro_buf{area, 0, cap, true};
}

int tavro_buf_grow(tavro_buf *b, uint64_t count) {
  return grow(b, count, false);
}

int tavro_buf_reserve_exact(tavro_buf *b, uint64_t count) {
  return grow(b, count, true);
}

int tavro_buf_add(tavro_buf *b, const void *bytes, uint64_t count) {
  if (tavro_buf_reserve(b, count)) return -1;
  if (count) std::memcpy(b->data + b->len, bytes, (size_t)count);
  b->len += count;
  b->data[b->len] = '\0';
  return 0;
}

int tavro_buf_adds(tavro_buf *b, const char *text) {
  return tavro_buf_add(b, text, text ? std::strlen(text) : 0);
}

int tavro_buf_addf(tavro_buf *b, const char *fmt, ...) {
  char local[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(local, sizeof local, fmt, ap);
  va_end(ap);
  if (n < 0) return -1;
  if ((size_t)n < sizeof local) return tavro_buf_add(b, local, (uint64_t)n);
  tavro::Text heap(static_cast<char *>(tavro_malloc((size_t)n + 1)));
  if (!heap.get()) return -1;
  va_start(ap, fmt);
  int m = std::vsnprintf(heap.get(), (size_t)n + 1, fmt, ap);
  va_end(ap);
  if (m != n) return -1;
  return tavro_buf_add(b, heap.get(), (uint64_t)n);
}

size_t tavro_int_len(int64_t v) {
  static constexpr uint64_t kPowers[20] = {1,
                                           10,
                                           100,
                                           1000,
                                           10000,
                                           100000,
                                           1000000,
                                           10000000,
                                           100000000,
                                           1000000000,
                                           10000000000ull,
                                           100000000000ull,
                                           1000000000000ull,
                                           10000000000000ull,
                                           100000000000000ull,
                                           1000000000000000ull,
                                           10000000000000000ull,
                                           100000000000000000ull,
                                           1000000000000000000ull,
                                           10000000000000000000ull};
  uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
  // The digits of 2^(bits-1) .. 2^bits - 1 are d or d + 1, d = bits * log10(2).
  unsigned bits = 64 - (unsigned)__builtin_clzll(u | 1);
  size_t d = (bits * 1233) >> 12;
  return (v < 0) + d + ((u | 1) >= kPowers[d]); // 0 has one digit too
}

char *tavro_int_write(char *w, int64_t v) {
  // Two digits a step, from a table of the hundred pairs, from the end;
  // eight at a time in 32-bit steps, which are cheaper than 64-bit ones.
  static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324"
                                  "25262728293031323334353637383940414243444546474849"
                                  "50515253545556575859606162636465666768697071727374"
                                  "75767778798081828384858687888990919293949596979899";
  char *end = w + tavro_int_len(v), *p = end;
  uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
  while (u >= 100000000) {
    auto low = (uint32_t)(u % 100000000);
    u /= 100000000;
    for (int k = 0; k < 4; ++k, low /= 100) {
      p -= 2;
      std::memcpy(p, pairs + 2 * (low % 100), 2);
    }
  }
  auto x = (uint32_t)u;
  while (x >= 100) {
    p -= 2;
    std::memcpy(p, pairs + 2 * (x % 100), 2);
    x /= 100;
  }
  if (x >= 10) {
    p -= 2;
    std::memcpy(p, pairs + 2 * x, 2);
  } else {
    *--p = (char)('0' + x);
  }
  if (v < 0) *--p = '-';
  return end;
}

void tavro_decimal_size(char (&out)[32], int64_t bytes) {
  static constexpr const char *kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) {
    std::snprintf(out, sizeof out, "%lld B", (long long)bytes);
    return;
  }
  double v = (double)bytes;
  size_t unit = 0;
  while (v >= 999.95 && unit + 1 < sizeof kUnits / sizeof *kUnits) {
    v /= 1000;
    ++unit;
  }
  std::snprintf(out, sizeof out, "%.1f %s", v, kUnits[unit]);
}

int tavro_percent_done(int64_t done, int64_t size) {
  long double share = (long double)done * 100 / (long double)size;
  return share >= 100 ? 100 : (int)share;
}

int tavro_buf_addi(tavro_buf *b, int64_t v) {
  size_t n = tavro_int_len(v);
  if (tavro_buf_reserve(b, n)) return -1;
  *tavro_int_write(b->data + b->len, v) = '\0';
  b->len += n;
  return 0;
}

void tavro_buf_free(tavro_buf *b) {
  if (b->borrowed)
    std::memset(b->data, 0, (size_t)b->len + 1);
  else
    std::free(b->data);
  *b = tavro_buf{};
}

void tavro_buf_keep_lent(tavro_buf *b) {
  *b = tavro_buf{};
}

char *tavro_buf_release(tavro_buf *b) {
  if (b->borrowed) {
    char *copy = tavro_strndup(b->data, (size_t)b->len);
    *b = tavro_buf{};
    return copy;
  }
  char *text = b->data;
  // A shrinking realloc that fails leaves the block as it was.
  if (text && b->cap - b->len - 1 > 4096) {
    if (void *shrunk = tavro_realloc(text, (size_t)b->len + 1)) text = static_cast<char *>(shrunk);
  }
  *b = tavro_buf{};
  return text;
}

// ---- Copies -------------------------------------------------------------

char *tavro_strndup(const char *bytes, size_t count) {
  if (!bytes || count == SIZE_MAX) return nullptr;
  char *p = static_cast<char *>(tavro_malloc(count + 1));
  if (!p) return nullptr;
  if (count) std::memcpy(p, bytes, count);
  p[count] = '\0';
  return p;
}

char *tavro_strdup(const char *text) {
  return text ? tavro_strndup(text, std::strlen(text)) : nullptr;
}
