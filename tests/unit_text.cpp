// SPDX-License-Identifier: MIT
// The text buffer, its escapes and query encoding, and copies.
#include "support.h"
#include "tavro_base.h"
#include "tavro_escape.h"
#include "tavro_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string text(tavro_buf &b) {
  return b.data ? std::string(b.data, b.len) : std::string();
}

// ---- Text buffer ------------------------------------------------------------

TEST(Buf, EmptyAppendGivesATextAndLongAppendsKeepEveryByte) {
  tavro::Buf b;
  ASSERT_EQ(tavro_buf_add(b.get(), nullptr, 0), 0);
  ASSERT_NE(b.get()->data, nullptr);
  EXPECT_STREQ(b.get()->data, "");
  // Pieces of every length up to well past any first block, each appended
  // whole: the text is their concatenation, NUL-terminated at its length.
  tavro::Buf c;
  std::string want;
  for (size_t n = 0; n < 700; n += 7) {
    std::string piece(n, static_cast<char>('a' + n % 26));
    ASSERT_EQ(tavro_buf_add(c.get(), piece.data(), piece.size()), 0) << n;
    want += piece;
    ASSERT_EQ(c.get()->len, want.size());
    ASSERT_GT(c.get()->cap, c.get()->len);
    ASSERT_EQ(c.get()->data[c.get()->len], '\0');
  }
  EXPECT_EQ(text(*c.get()), want);
  EXPECT_EQ(tavro_buf_add(nullptr, "x", 1), -1);
}

TEST(Buf, FormattedAppendIsTheSameOnTheStackAndHeapPaths) {
  for (size_t n : {511u, 512u, 5000u}) {
    std::string s(n, 'a');
    tavro::Buf b;
    ASSERT_EQ(tavro_buf_addf(b.get(), "%s", s.c_str()), 0) << n;
    EXPECT_EQ(text(*b.get()), s) << n;
  }
  tavro::Buf b;
  ASSERT_EQ(tavro_buf_addf(b.get(), "%lld|%lld", (long long)INT64_MIN, (long long)INT64_MAX), 0);
  EXPECT_EQ(text(*b.get()), "-9223372036854775808|9223372036854775807");
}

TEST(Buf, JsonStringEscapes) {
  struct Row {
    const char *in;
    const char *out;
  } rows[] = {
      {nullptr, "null"},
      {"", "\"\""},
      {"\t\x01\"", "\"\\t\\u0001\\\"\""},
      {"a\\b/c", "\"a\\\\b/c\""},
      {"\n\r\x08\x0c\x1f\x7f", "\"\\n\\r\\u0008\\u000c\\u001f\\u007f\""},
      {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \xff\""},
  };
  for (auto &r : rows) {
    tavro::Buf b;
    ASSERT_EQ(tavro_buf_json_str(b.get(), r.in), 0);
    EXPECT_EQ(text(*b.get()), r.out) << (r.in ? r.in : "(null)");
  }
}

TEST(Buf, JsonStringEscapesEveryByteWhereverItStands) {
  // Every byte value at every position of texts of up to 40 bytes: the
  // escaper looks at whole blocks of bytes first, so a byte that needs an
  // escape must be found at the start, middle and end of a block and in the
  // tail after the last whole block.
  for (size_t len : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 40u}) {
    for (int c = 1; c < 256; ++c) {
      for (size_t at = 0; at < len; ++at) {
        std::string s(len, 'a');
        s[at] = (char)c;
        tavro::Buf b;
        ASSERT_EQ(tavro_buf_adds(b.get(), "x"), 0);
        ASSERT_EQ(tavro_buf_json_str(b.get(), s.c_str()), 0);
        ASSERT_EQ(text(*b.get()), std::string("x").append(tt::json_literal(s)))
            << "byte " << c << " at " << at;
        ASSERT_EQ(b.get()->data[b.get()->len], '\0');
      }
    }
  }
  // Texts made only of bytes that need escapes, and long plain ones.
  std::string all;
  for (int c = 1; c < 256; ++c) all += (char)c;
  for (const std::string &s : {all, std::string(1000, '"'), std::string(5000, 'z')}) {
    tavro::Buf b;
    ASSERT_EQ(tavro_buf_json_str(b.get(), s.c_str()), 0);
    EXPECT_EQ(text(*b.get()), tt::json_literal(s)) << s.size();
    EXPECT_EQ(tavro_json_str_size(s.data(), s.size()), b.get()->len);
  }
}

TEST(Buf, MeasuringACTextStopsAtItsFirstNul) {
  // A NUL, alone or after a byte to escape, at the start, middle and end of
  // a block and in the tail: the measure counts only what comes before it,
  // as the escape of the C text would.
  for (size_t len : {1u, 15u, 16u, 17u, 33u, 40u}) {
    for (size_t at = 0; at <= len; ++at) {
      for (bool escape_before : {false, true}) {
        std::string s(len, 'a');
        if (escape_before && at > 0) s[at - 1] = '"';
        if (at < len) s[at] = '\0';
        size_t n = s.size();
        uint64_t size = tavro_json_chars_measure(s.data(), &n);
        ASSERT_EQ(n, std::strlen(s.c_str())) << len << " " << at;
        ASSERT_EQ(size, tavro_json_chars_size(s.c_str(), n)) << len << " " << at;
      }
    }
  }
}

TEST(Buf, IntegersAreWrittenAsPrintfWritesThem) {
  std::vector<int64_t> values = {0, -1, 7, -4096, 1234567890123, INT64_MAX, INT64_MIN};
  // Both sides of every change in the number of digits.
  for (int64_t p = 10; p <= INT64_MAX / 10; p *= 10)
    for (int64_t v : {p - 1, p, -p + 1, -p}) values.push_back(v);
  for (int64_t v : values) {
    char want[32];
    std::snprintf(want, sizeof want, "%lld", (long long)v);
    tavro::Buf b;
    ASSERT_EQ(tavro_buf_addi(b.get(), v), 0);
    EXPECT_EQ(text(*b.get()), want);
    ASSERT_EQ(tavro_int_len(v), std::strlen(want)) << want;
    char area[32];
    EXPECT_EQ(tavro_int_write(area, v), area + std::strlen(want)) << want;
    EXPECT_EQ(std::string(area, std::strlen(want)), want);
  }
}

TEST(DecimalSize, OneDecimalFromAThousandBytesInTheServiceUnits) {
  struct Row {
    int64_t bytes;
    const char *text;
  } rows[] = {{0, "0 B"},
              {-5, "-5 B"},
              {999, "999 B"},
              {1000, "1.0 kB"},
              {999949, "999.9 kB"},
              {999950, "1.0 MB"},
              {587400000, "587.4 MB"},
              {18900000, "18.9 MB"},
              {19327352832, "19.3 GB"},
              {999950000000000, "1.0 PB"},
              {INT64_MAX, "9.2 EB"}};
  for (const Row &r : rows) {
    char out[32];
    tavro_decimal_size(out, r.bytes);
    EXPECT_STREQ(out, r.text) << r.bytes;
  }
}

TEST(PercentDone, WholePercentCutDownAndAtMostAHundred) {
  struct Row {
    int64_t done, size;
    int percent;
  } rows[] = {{0, 587400000, 0},
              {252582000, 587400000, 43},
              {587399999, 587400000, 99},
              {587400000, 587400000, 100},
              {9, 3, 100},
              {INT64_MAX, INT64_MAX, 100},
              {1, INT64_MAX, 0}};
  for (const Row &r : rows)
    EXPECT_EQ(tavro_percent_done(r.done, r.size), r.percent) << r.done << " of " << r.size;
}

TEST(Buf, ExactReservationTakesNoMoreThanAsked) {
  tavro::Buf b;
  ASSERT_EQ(tavro_buf_add(b.get(), "ab", 2), 0);
  ASSERT_EQ(tavro_buf_reserve_exact(b.get(), 10000), 0);
  EXPECT_EQ(b.get()->cap, 10003u);
  ASSERT_EQ(tavro_buf_reserve_exact(b.get(), 10), 0) << "room already there";
  EXPECT_EQ(b.get()->cap, 10003u);
  EXPECT_EQ(text(*b.get()), "ab");
}

TEST(Buf, ReleaseHandsOverTheTextAndEmptiesTheBuffer) {
  for (size_t n : {0u, 100u, 5000u, 100000u}) {
    tavro::Buf b;
    std::string s(n, 'q');
    ASSERT_EQ(tavro_buf_add(b.get(), s.data(), s.size()), 0);
    ASSERT_EQ(tavro_buf_reserve(b.get(), 3 * n + 8192), 0) << "much spare room";
    tavro::Text t(tavro_buf_release(b.get()));
    ASSERT_NE(t.get(), nullptr);
    EXPECT_EQ(std::string(t.get()), s);
    EXPECT_EQ(b.get()->data, nullptr);
    EXPECT_EQ(b.get()->len, 0u);
    EXPECT_EQ(b.get()->cap, 0u);
  }
  tavro::Buf never;
  EXPECT_EQ(tavro_buf_release(never.get()), nullptr);
}

// The encoding the query rule asks for, one byte at a time.
std::string encoded_by_rule(const std::string &v) {
  std::string out;
  for (unsigned char c : v) {
    if (std::isalnum(c) && c < 0x80) {
      out += (char)c;
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += (char)c;
    } else {
      char e[4];
      std::snprintf(e, sizeof e, "%%%02X", c);
      out += e;
    }
  }
  return out;
}

TEST(Buf, QueryEncodesEveryByteByTheRule) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += (char)c;
  for (const std::string &v : {all, std::string(3000, ' '), std::string("plain-._~09AZaz")}) {
    tavro::Buf b;
    ASSERT_EQ(tavro_buf_adds(b.get(), "https://h/p"), 0);
    ASSERT_EQ(tavro_buf_query(b.get(), "k[]", v.c_str()), 0);
    ASSERT_EQ(tavro_buf_query(b.get(), "n", v.c_str()), 0);
    EXPECT_EQ(text(*b.get()), "https://h/p?k[]=" + encoded_by_rule(v) + "&n=" + encoded_by_rule(v));
  }
  EXPECT_EQ(tavro_buf_query(nullptr, "k", "v"), -1);
}

TEST(Buf, QueryEncodesValuesAndPicksTheSeparator) {
  tavro::Buf b;
  ASSERT_EQ(tavro_buf_query(b.get(), "agent", "a b/c"), 0);
  ASSERT_EQ(tavro_buf_query(b.get(), "x", nullptr), 0);
  EXPECT_EQ(text(*b.get()), "?agent=a%20b%2Fc&x=");

  tavro::Buf u;
  ASSERT_EQ(tavro_buf_adds(u.get(), "https://h/p?q=1"), 0);
  ASSERT_EQ(tavro_buf_query(u.get(), "id[]", "\xc3-._~Zz09"), 0);
  EXPECT_EQ(text(*u.get()), "https://h/p?q=1&id[]=%C3-._~Zz09");
}

TEST(Buf, FormFieldsAreJoinedByAmpersandsAndEncodedByTheQueryRule) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += (char)c;
  struct Row {
    const char *name;
    const char *before; // the buffer's text, null for a buffer never used
    const char *key;
    std::string value;
    std::string after;
  } rows[] = {
      {"first field has no separator", nullptr, "id[]", "12", "id[]=12"},
      {"empty buffer that held text", "", "id", "42", "id=42"},
      {"later fields after an ampersand", "id[]=12", "id[]", "13", "id[]=12&id[]=13"},
      {"a question mark is no query here", "a?b", "link", "x", "a?b&link=x"},
      {"key unchanged, value encoded", nullptr, "magnets[]", "magnet:?xt=urn:btih:AB&dn=a b",
       "magnets[]=magnet%3A%3Fxt%3Durn%3Abtih%3AAB%26dn%3Da%20b"},
      {"every byte by the rule", nullptr, "link", all, "link=" + encoded_by_rule(all)},
      {"empty value", nullptr, "link", "", "link="},
  };
  for (const Row &r : rows) {
    tavro::Buf b;
    if (r.before) {
      ASSERT_EQ(tavro_buf_adds(b.get(), "x"), 0);
      b.get()->len = 0; // emptied, its block kept
      ASSERT_EQ(tavro_buf_adds(b.get(), r.before), 0);
    }
    ASSERT_EQ(tavro_buf_form(b.get(), r.key, r.value.c_str()), 0) << r.name;
    EXPECT_EQ(text(*b.get()), r.after) << r.name;
    EXPECT_EQ(b.get()->data[b.get()->len], '\0') << r.name;
  }
  tavro::Buf n;
  ASSERT_EQ(tavro_buf_form(n.get(), "x", nullptr), 0);
  EXPECT_EQ(text(*n.get()), "x=");
  EXPECT_EQ(tavro_buf_form(nullptr, "k", "v"), -1);
}

TEST(Copies, DuplicatesExactlyTheGivenBytes) {
  tavro::Text empty(tavro_strndup("abc", 0));
  EXPECT_STREQ(empty.get(), "");
  tavro::Text nul(tavro_strndup("a\0b", 3));
  EXPECT_EQ(std::string(nul.get(), 3), std::string("a\0b", 3));
  EXPECT_EQ(tavro_strndup(nullptr, 3), nullptr);
  EXPECT_EQ(tavro_strdup(nullptr), nullptr);
}

} // namespace
