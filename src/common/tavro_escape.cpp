// SPDX-License-Identifier: MIT
// JSON string literals, in one pass that copies sixteen bytes at a time
// while nothing needs an escape, and percent-encoded query and form fields.
#include "tavro_escape.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// Extra bytes that each byte takes inside a JSON string literal: 0 when it is
// written as it is, 1 for the two-character escapes, 5 for \u00XX.
static constexpr std::array<uint8_t, 256> kJsonExtra = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 5;
  t[0x7f] = 5;
  t['"'] = t['\\'] = t['\t'] = t['\n'] = t['\r'] = 1;
  return t;
}();

// The number of extra bytes *n bytes of text take when escaped. As a C text
// (c_text), the text ends at its first NUL byte, and *n becomes the length
// up to it. Blocks without anything to escape, the usual case for names and
// links, cost one test each: sixteen bytes at a time with SSE2, eight with
// plain words elsewhere; only a block with a hit is read byte by byte, and
// a NUL is such a hit.
template <bool c_text>
static uint64_t counted_bytes(const unsigned char *s, size_t i, size_t end, size_t *n,
                              uint64_t *extra, bool *ended) {
  for (; i < end; ++i) {
    if (c_text && s[i] == 0) {
      *n = i;
      *ended = true;
      return *extra;
    }
    *extra += kJsonExtra[s[i]];
  }
  return *extra;
}

#if defined(__SSE2__) || defined(_M_X64)
static inline unsigned escape_hits(const unsigned char *at) {
  const __m128i top_control = _mm_set1_epi8(0x1f), quote = _mm_set1_epi8('"'),
                backslash = _mm_set1_epi8('\\'), del = _mm_set1_epi8(0x7f);
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
  // Unsigned x <= 0x1f exactly where max(x, 0x1f) == 0x1f.
  __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, top_control), top_control),
                                          _mm_cmpeq_epi8(x, quote)),
                             _mm_or_si128(_mm_cmpeq_epi8(x, backslash), _mm_cmpeq_epi8(x, del)));
  return (unsigned)_mm_movemask_epi8(hit);
}

template <bool c_text> static uint64_t json_extra(const unsigned char *s, size_t *n) {
  uint64_t extra = 0;
  bool ended = false;
  size_t i = 0, len = *n;
  for (; i + 16 <= len; i += 16) {
    if (escape_hits(s + i) == 0) continue;
    counted_bytes<c_text>(s, i, i + 16, n, &extra, &ended);
    if (ended) return extra;
  }
  // The last partial block: the sixteen bytes that end the text, of which
  // those already counted are masked off.
  if (i < len && len >= 16 && (escape_hits(s + len - 16) >> (16 - (len - i))) == 0) return extra;
  return counted_bytes<c_text>(s, i, len, n, &extra, &ended);
}
#else
// True when none of the eight bytes of w needs an escape: no byte below
// 0x20, no '"', no backslash, no 0x7f. Each test is the classic "some byte
// is below n / is zero" word trick; it never misses a byte.
static inline bool plain_word(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto has_zero = [](uint64_t x) { return (x - ones) & ~x & highs; };
  uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return (below_space | has_zero(w ^ (ones * 0x22)) | has_zero(w ^ (ones * 0x5c)) |
          has_zero(w ^ (ones * 0x7f))) == 0;
}

template <bool c_text> static uint64_t json_extra(const unsigned char *s, size_t *n) {
  uint64_t extra = 0;
  bool ended = false;
  size_t i = 0, len = *n;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (plain_word(w)) continue;
    counted_bytes<c_text>(s, i, i + 8, n, &extra, &ended);
    if (ended) return extra;
  }
  return counted_bytes<c_text>(s, i, len, n, &extra, &ended);
}
#endif

uint64_t tavro_json_chars_size(const char *text, size_t n) {
  return n + json_extra<false>(reinterpret_cast<const unsigned char *>(text), &n);
}

uint64_t tavro_json_chars_measure(const char *text, size_t *n) {
  uint64_t extra = json_extra<true>(reinterpret_cast<const unsigned char *>(text), n);
  return *n + extra;
}

// Writes the escape of c, a byte that needs one; returns the end.
static char *put_escape(char *w, unsigned char c) {
  *w++ = '\\';
  switch (c) {
  case '"':
  case '\\':
    *w++ = (char)c;
    break;
  case '\t':
    *w++ = 't';
    break;
  case '\n':
    *w++ = 'n';
    break;
  case '\r':
    *w++ = 'r';
    break;
  default:
    std::memcpy(w, "u00", 3);
    w[3] = tavro_hex_digit(c >> 4, false);
    w[4] = tavro_hex_digit(c, false);
    w += 5;
  }
  return w;
}

// Copies bytes [i, end) of s to w, escaping those that need it; as a C text
// (c_text), up to the first NUL (then *n becomes its place and *ended is
// set). Returns the end.
template <bool c_text>
static char *copy_bytes(char *w, const unsigned char *s, size_t i, size_t end, size_t *n,
                        bool *ended) {
  for (; i < end; ++i) {
    unsigned char c = s[i];
    if (c_text && c == 0) {
      *n = i;
      *ended = true;
      return w;
    }
    if (kJsonExtra[c])
      w = put_escape(w, c);
    else
      *w++ = (char)c;
  }
  return w;
}

// Writes the escaped characters of *n bytes of s at w, as copy_bytes does,
// in one pass; returns the end.
template <bool c_text> static char *escaped_copy(char *w, const unsigned char *s, size_t *n) {
  size_t i = 0, len = *n;
  bool ended = false;
#if defined(__SSE2__) || defined(_M_X64)
  // Sixteen bytes at a time while nothing needs an escape; a block with a
  // hit is copied byte by byte.
  bool last_clean = false;
  for (; i + 16 <= len; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    if (escape_hits(s + i) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(w), x);
      w += 16;
      last_clean = true;
      continue;
    }
    w = copy_bytes<c_text>(w, s, i, i + 16, n, &ended);
    if (ended) return w;
    last_clean = false;
  }
  // The tail, when the block before it went across as it was: the sixteen
  // bytes that end the text, stored over the end of that block's copy.
  size_t rest = len - i;
  if (rest && last_clean && (escape_hits(s + len - 16) >> (16 - rest)) == 0) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + len - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w + rest - 16), x);
    return w + rest;
  }
#endif
  return copy_bytes<c_text>(w, s, i, len, n, &ended);
}

char *tavro_json_chars_write(char *w, const char *text, size_t n, uint64_t size) {
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  if (size == n) {
    std::memcpy(w, s, n);
    return w + n;
  }
  return escaped_copy<false>(w, s, &n);
}

char *tavro_json_chars_copy(char *w, const char *text, size_t *n) {
  return escaped_copy<true>(w, reinterpret_cast<const unsigned char *>(text), n);
}

uint64_t tavro_json_str_size(const char *text, size_t n) {
  return tavro_json_chars_size(text, n) + 2;
}

char *tavro_json_str_write(char *w, const char *text, size_t n, uint64_t size) {
  *w++ = '"';
  w = tavro_json_chars_write(w, text, n, size - 2);
  *w++ = '"';
  return w;
}

int tavro_buf_json_str(tavro_buf *b, const char *text) {
  if (!text) return tavro_buf_add(b, "null", 4);
  size_t n = std::strlen(text);
  uint64_t size = tavro_json_str_size(text, n);
  // The whole literal in one reservation: it is appended whole or not at all.
  if (tavro_buf_reserve(b, size)) return -1;
  char *w = tavro_json_str_write(b->data + b->len, text, n, size);
  *w = '\0';
  b->len = (uint64_t)(w - b->data);
  return 0;
}

// Appends sep (none when it is NUL), the key unchanged, '=' and the value
// percent-encoded; whole or not at all.
static int add_param(tavro_buf *b, char sep, const char *key, const char *value) {
  if (!b) return -1;
  size_t vlen = value ? std::strlen(value) : 0;
  size_t klen = key ? std::strlen(key) : 0;
  if (vlen > (SIZE_MAX - 1) / 3 || klen > SIZE_MAX - 2 - 3 * vlen) return -1;
  // Room for the separator, the key, '=' and the value with every byte
  // encoded, so that the parameter is appended whole or not at all.
  if (tavro_buf_reserve(b, 2 + (uint64_t)klen + 3 * (uint64_t)vlen)) return -1;
  char *w = b->data + b->len;
  if (sep) *w++ = sep;
  if (klen) std::memcpy(w, key, klen);
  w += klen;
  *w++ = '=';
  for (size_t i = 0; i < vlen; ++i) {
    unsigned char c = (unsigned char)value[i];
    if (kTavroUnreserved[c]) {
      *w++ = (char)c;
    } else {
      w[0] = '%';
      w[1] = tavro_hex_digit(c >> 4, true);
      w[2] = tavro_hex_digit(c, true);
      w += 3;
    }
  }
  *w = '\0';
  b->len = (uint64_t)(w - b->data);
  return 0;
}

int tavro_buf_query(tavro_buf *b, const char *key, const char *value) {
  if (!b) return -1;
  bool has_query = b->data && std::memchr(b->data, '?', (size_t)b->len);
  return add_param(b, has_query ? '&' : '?', key, value);
}

int tavro_buf_form(tavro_buf *b, const char *key, const char *value) {
  if (!b) return -1;
  return add_param(b, b->len ? '&' : '\0', key, value);
}
