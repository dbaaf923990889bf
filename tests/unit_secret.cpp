// SPDX-License-Identifier: MIT
// Masking the key and redacting URLs.
#include "support.h"
#include "tavro_secret.h"
#include "tavro_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Scrub, MasksSecretsLongerThanThreeCharacters) {
  struct Row {
    const char *text, *secret, *out;
  } rows[] = {
      {"key abc here", "abc", "key abc here"},
      {"abcd and abcd", "abcd", "**** and ****"},
      {"aaaaa", "aaaa", "****a"},
      {"no match", "zzzz", "no match"},
      {"x", nullptr, "x"},
  };
  for (auto &r : rows) {
    std::string s = r.text;
    tavro_scrub(s.data(), r.secret);
    EXPECT_EQ(s, r.out) << r.text;
  }
  tavro_scrub(nullptr, "abcd");
}

TEST(Scrub, MasksThePercentEncodedFormOfASecret) {
  struct Row {
    const char *text, *secret, *out;
  } rows[] = {
      {"url?apikey=ab%2Fcd%20e and ab/cd e", "ab/cd e", "url?apikey=*********** and ab/cd e"},
      {"a%2Fb and a/b", "a/b", "a%2Fb and a/b"},
      {"plainkey stays", "plainkey", "plainkey stays"},
      {"cut ab%2", "ab/c", "cut ab%2"},
      {"ab%2fcd lower case hex is not the encoder's", "ab/cd",
       "ab%2fcd lower case hex is not the encoder's"},
  };
  for (auto &r : rows) {
    std::string s = r.text;
    tavro_scrub_encoded(s.data(), r.secret);
    EXPECT_EQ(s, r.out) << r.text;
  }
  tavro_scrub_encoded(nullptr, "abcd");
}

TEST(Scrub, MasksWhatACutLeftOfASecretAtTheEnd) {
  struct Row {
    const char *text, *secret, *out;
  } rows[] = {
      {"cut at SECRE", "SECRET99", "cut at *****"},
      {"cut at SECR", "SECRET99", "cut at ****"},
      {"cut at SEC", "SECRET99", "cut at SEC"},
      {"SECRET99 whole stays for tavro_scrub", "SECRET99", "SECRET99 whole stays for tavro_scrub"},
      {"ends SECRET9", "SECRET99", "ends *******"},
      {"abc", "abcd", "abc"},
  };
  for (auto &r : rows) {
    std::string s = r.text;
    tavro_scrub_cut(s.data(), r.secret);
    EXPECT_EQ(s, r.out) << r.text;
  }
  tavro_scrub_cut(nullptr, "abcd");
}

// ---- Redaction --------------------------------------------------------------

TEST(Redact, DropsUserInfoAndApiKeyValues) {
  struct Row {
    const char *in, *out;
  } rows[] = {
      {"https://user:pw@host.example/p?a=1&apikey=SECRET&b=2",
       "https://host.example/p?a=1&apikey=***&b=2"},
      {"https://a@b@host/x@y", "https://host/x@y"},
      {"svn+ssh://u@h/r", "svn+ssh://h/r"},
      {"1http://u@h/?apikey=k", "1http://u@h/?apikey=***"},
      {"ht_tp://u@h/?apikey=k", "ht_tp://u@h/?apikey=***"},
      {"a=1&apikey=k&b=2", "a=1&apikey=***&b=2"},
      {"apikey=k&x=1", "apikey=k&x=1"},
      {"GET https://u:p@h/?apikey=k: refused", "GET https://u:p@h/?apikey=***"},
      {"h?APIKey=K&ApIkEy=K2", "h?apikey=***&apikey=***"},
      {"h?apikey=&x", "h?apikey=***&x"},
      {"h?apikey", "h?apikey"},
      {"h?apikey=k#frag?apikey=k2&z", "h?apikey=***#frag?apikey=***&z"},
      {"https://host", "https://host"},
      {"://x@y", "://x@y"},
      {"", ""},
  };
  for (auto &r : rows) {
    char out[256];
    tavro_redact_into(r.in, out, sizeof out);
    EXPECT_STREQ(out, r.out) << r.in;
  }
}

TEST(Redact, CutsAfterRedactingAndHonoursSmallBuffers) {
  char out[8] = "XXXXXXX";
  tavro_redact_into("abc", out, 0);
  EXPECT_STREQ(out, "XXXXXXX");
  tavro_redact_into("abc", out, 1);
  EXPECT_STREQ(out, "");
  tavro_redact_into(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
  tavro_redact_into("h?apikey=SECRETVALUE", out, sizeof out);
  EXPECT_STREQ(out, "h?apike");
}

} // namespace
