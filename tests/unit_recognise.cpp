// SPDX-License-Identifier: MIT
// The torrent sniffer, the whole-torrent check and the magnet link test.
#include "support.h"
#include "tavro_recognise.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ---- Torrent sniffing -------------------------------------------------------

TEST(Sniff, RecognisesTorrentKeysWithinTheGivenLength) {
  struct Row {
    const char *data;
    size_t len;
    int want;
  } rows[] = {
      {"d8:announce4:infoe", 18, 1},
      {"d8:announce4:infoe", 17, 1},
      {"d8:announce4:infoe", 16, 0},
      {"d4:info8:announcee", 18, 1},
      {"d4:infod6:lengthi5e4:pathl1:aeee", 32, 1},
      {"d4:infod6:lengthi5eee", 21, 0},
      {"d8:announce3:abce", 17, 0},
      {"d13:announce-list4:infoe", 24, 0},
      {"d4:INFO8:announcee", 18, 0},
      {"x8:announce4:infoe", 18, 0},
      {"d4:info8:announc", 15, 0},
      {nullptr, 100, 0},
  };
  for (auto &r : rows)
    EXPECT_EQ(tavro_is_torrent_file(r.data, r.len), r.want)
        << (r.data ? r.data : "(null)") << " len " << r.len;
  // NUL bytes inside the data are ordinary bytes.
  std::string with_nul("d8:announce\0\0\0\x00"
                       "4:infoe",
                       21);
  EXPECT_EQ(tavro_is_torrent_file(with_nul.data(), with_nul.size()), 1);
}

// ---- Whole torrents ---------------------------------------------------------

TEST(BencodeWhole, OnlyOneCompleteDictionaryAtTheStartIsWhole) {
  const std::string torrent =
      "d8:announce3:url4:infod6:lengthi5e4:pathl1:aee6:pieces4:\x01\x02\x03\x04"
      "ee";
  struct Row {
    const char *name;
    std::string data;
    int whole;
  } rows[] = {
      {"complete torrent", torrent, 1},
      {"empty dictionary", "de", 1},
      {"bytes after the dictionary are not looked at", "de trailing", 1},
      {"strings of zero length, keys not checked", "d0:0:i1eli-2eeldeee", 1},
      {"a string holding NUL bytes", std::string("d3:a\0b4:\0\0\0\0e", 13), 1},
      {"a string holding 'e' and digits", "d1:e3:1:ee", 1},
      {"leading zeros in a length", "d003:abce", 1},
      {"cut at a NUL inside a string", torrent.substr(0, torrent.find('\x01')), 0},
      {"cut inside a string", "d8:announ", 0},
      {"cut inside a length", "d8:announce12", 0},
      {"length without its colon", "d8e", 0},
      {"a string length beyond the end", "d8:announce99:url e", 0},
      {"a length with more digits than bytes", std::string("d").append(40, '9') + ":x", 0},
      {"a length past 64 bits", std::string("d99999999999999999999999:").append(30, 'x') + "e", 0},
      {"cut in an integer", "d1:ai42", 0},
      {"an integer cut after its sign", "d1:ai-", 0},
      {"an integer without digits", "d1:aiee", 0},
      {"an integer of a sign alone", "d1:ai-ee", 0},
      {"an integer with a blank", "d1:ai4 2ee", 0},
      {"an unclosed list", "d1:al1:b", 0},
      {"an unclosed dictionary", "d1:ad1:bi1ee", 0},
      {"closed once too few", "d4:infod6:lengthi5ee", 0},
      {"a stray byte", "d1:a?e", 0},
      {"a list first", "le", 0},
      {"a string first", "4:spam", 0},
      {"an integer first", "i1e", 0},
      {"an end first", "e", 0},
      {"a blank first", " de", 0},
      {"empty", "", 0},
  };
  for (const Row &r : rows) {
    // A copy of exactly the bytes, so that a read past them is reported.
    std::vector<char> bytes(r.data.begin(), r.data.end());
    EXPECT_EQ(tavro_bencode_whole(bytes.data(), bytes.size()), r.whole) << r.name;
  }
  EXPECT_EQ(tavro_bencode_whole(nullptr, 10), 0);
  EXPECT_EQ(tavro_bencode_whole("de", 1), 0) << "only len bytes are read";
}

TEST(BencodeWhole, MillionNestedListsAreScannedWithoutRecursion) {
  constexpr size_t kDepth = 1000000;
  const std::string open = std::string("d1:a").append(kDepth, 'l');
  struct Row {
    const char *name;
    std::string data;
    int whole;
  } rows[] = {
      {"closed", open + std::string(kDepth, 'e') + "e", 1},
      {"one list left open", open + std::string(kDepth - 1, 'e') + "e", 0},
      {"the dictionary left open", open + std::string(kDepth, 'e'), 0},
      {"cut at the deepest point", open, 0},
      {"a string at the bottom", open + "3:abc" + std::string(kDepth, 'e') + "e", 1},
      {"a cut string at the bottom", open + "30:abc", 0},
  };
  for (const Row &r : rows) {
    std::vector<char> bytes(r.data.begin(), r.data.end());
    EXPECT_EQ(tavro_bencode_whole(bytes.data(), bytes.size()), r.whole) << r.name;
  }
}

TEST(MagnetLink, AcceptsOnlyTheFirstWellFormedBtih) {
  const std::string h40 = "0123456789abcdef0123456789ABCDEF01234567";
  const std::string b32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  const std::string p = "magnet:?xt=urn:btih:";
  std::string lower32 = b32;
  for (char &c : lower32) c = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  struct Row {
    std::string text;
    int want;
  } rows[] = {
      {p + h40, 1},
      {p + h40.substr(0, 39), 0},
      {p + h40 + "8", 0},
      {p + h40.substr(0, 39) + "g", 0},
      {p + b32, 1},
      {p + lower32, 1},
      {p + b32.substr(0, 31) + "1", 0},
      {p + "0123456789abcdef0123456789abcdef", 0},
      {p + h40 + "&dn=Name&tr=udp", 1},
      {"magnet:?dn=Name&xt=urn:btih:" + h40, 1},
      {"magnet:?foo=bxt=urn:btih:" + h40, 1},
      {"magnet:?xt=urn:btih:&dn=x", 0},
      {"magnet:?xt=urn:BTIH:" + h40, 0},
      {p + h40.substr(0, 39) + "&xt=urn:btih:" + h40, 0},
      {"MAGNET:?xt=urn:btih:" + h40, 0},
      {"Magnet:?xt=urn:btih:" + h40, 0},
      {"magnet:xt=urn:btih:" + h40, 0},
      {"", 0},
  };
  for (auto &r : rows) EXPECT_EQ(tavro_is_magnet_link(r.text.c_str()), r.want) << r.text;
  EXPECT_EQ(tavro_is_magnet_link(nullptr), 0);
}

} // namespace
