// SPDX-License-Identifier: MIT
// One exchange over the host's tables: the body line, the status classes,
// failures quoted, the URL limit, and what is released.
#include "support.h"
#include "tavro_base.h"
#include "tavro_http.h"
#include "tavro_service.h"
#include "tavro_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// ---- HTTP exchange ----------------------------------------------------------

TEST(BodyLine, FirstNonBlankLineCutToFit) {
  struct Row {
    const char *in;
    size_t size;
    const char *out;
  } rows[] = {
      {"\r\n  \n\t first line\r\nsecond", 64, "first line"},
      {" \t\r\n ", 64, ""},
      {"abcdef", 4, "abc"},
      {"abc", 1, ""},
      {nullptr, 8, ""},
      {"\vvt\fkept\nx", 64, "\vvt\fkept"},
  };
  for (auto &r : rows) {
    char out[64];
    tavro_body_line(r.in, out, r.size);
    EXPECT_STREQ(out, r.out) << (r.in ? r.in : "(null)");
  }
}

TEST(MapStatus, ClassifiesHttpStatuses) {
  struct Row {
    int32_t status;
    int code;
  } rows[] = {{200, TAVRO_OK},          {299, TAVRO_OK},          {300, TAVRO_E_FAILED},
              {401, TAVRO_E_AUTH},      {403, TAVRO_E_AUTH},      {404, TAVRO_E_NOT_FOUND},
              {429, TAVRO_E_LIMIT},     {500, TAVRO_E_TRANSPORT}, {503, TAVRO_E_TRANSPORT},
              {599, TAVRO_E_TRANSPORT}, {600, TAVRO_E_FAILED},    {0, TAVRO_E_FAILED},
              {-1, TAVRO_E_FAILED},     {100, TAVRO_E_FAILED},    {400, TAVRO_E_FAILED}};
  for (auto &r : rows) EXPECT_EQ(tavro_map_status(r.status), r.code) << r.status;
}

class Exchange : public ::testing::Test {
protected:
  tt::Host host;
  tavro_io io = host.table();
  tavro::Resp resp;
  char err[TAVRO_ERR_SIZE] = {};

  void TearDown() override {
    EXPECT_EQ(host.live(), 0u) << "every string handed back is released";
    EXPECT_EQ(host.bad_releases(), 0);
  }
};

TEST_F(Exchange, AnyStatusIsAnExchangeThatSucceeded) {
  host.answer("GET", "u", 404, "missing");
  ASSERT_EQ(tavro_io_get_or_upload(&io, "u", nullptr, resp.get(), err, sizeof err), 0);
  EXPECT_EQ(resp->status, 404);
  EXPECT_STREQ(resp->body, "missing");
  EXPECT_EQ(resp->body_len, 7u);
  EXPECT_EQ(tavro_map_status(resp->status), TAVRO_E_NOT_FOUND);
}

TEST_F(Exchange, BodyIsCutAtItsFirstNulAndExtraErrorTextIsReleased) {
  host.raw("GET", "u", {0, 200, std::string("ab\0cd", 5), std::string("ignored")});
  ASSERT_EQ(tavro_io_get_or_upload(&io, "u", nullptr, resp.get(), err, sizeof err), 0);
  EXPECT_EQ(resp->body_len, 2u);
  EXPECT_EQ(host.handed(), 2);
  EXPECT_EQ(host.released(), 2);
}

TEST_F(Exchange, FailuresQuoteMethodRedactedUrlAndFirstLine) {
  std::string url = "https://h/x?agent=a&apikey=SECRET";
  struct Row {
    const char *name;
    tt::Host::Answer a;
    const char *body;
    std::string msg;
  } rows[] = {
      {"no body, no error",
       {0, 200, std::nullopt, std::nullopt},
       nullptr,
       "GET https://h/x?agent=a&apikey=***: transport failure"},
      {"error lines",
       {-1, 0, std::nullopt, std::string("\n\n  refused here\nmore")},
       nullptr,
       "GET https://h/x?agent=a&apikey=***: refused here"},
      {"blank error",
       {7, 0, std::string("body"), std::string(" \r\n ")},
       nullptr,
       "GET https://h/x?agent=a&apikey=***: "},
      {"long error",
       {-1, 0, std::nullopt, std::string(300, 'e')},
       nullptr,
       "GET https://h/x?agent=a&apikey=***: " + std::string(199, 'e')},
      {"multipart post",
       {-1, 0, std::nullopt, std::string("down")},
       "payload",
       "POST https://h/x?agent=a&apikey=***: down"},
  };
  for (auto &r : rows) {
    host.raw(r.body ? "POST" : "GET", url, r.a);
    tavro::Resp out;
    EXPECT_EQ(tavro_io_get_or_upload(&io, url.c_str(), r.body, out.get(), err, sizeof err), -1)
        << r.name;
    EXPECT_EQ(std::string(err), r.msg) << r.name;
    EXPECT_EQ(out->body, nullptr) << r.name;
    EXPECT_EQ(out->status, 0) << r.name;
  }
}

TEST_F(Exchange, MultipartPostCarriesTheBodyAndItsContentType) {
  host.answer("POST", "u", 200, "{}");
  ASSERT_EQ(tavro_io_get_or_upload(&io, "u", "d8:announce", resp.get(), err, sizeof err), 0);
  auto calls = host.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, "d8:announce");
  EXPECT_EQ(calls[0].content_type, "multipart/form-data; boundary=tavrotorrent");
}

TEST_F(Exchange, FormPostDefaultsAndNeedsOnlyPost) {
  host.answer("POST", "u", 201, "ok");
  tavro_io post_only = io;
  post_only.get = nullptr;
  ASSERT_EQ(tavro_io_post_form(&post_only, "u", nullptr, nullptr, resp.get(), err, sizeof err), 0);
  EXPECT_EQ(resp->status, 201);
  auto calls = host.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, "");
  EXPECT_EQ(calls[0].content_type, "application/x-www-form-urlencoded");

  host.fail("POST", "v?apikey=K", -1, std::string("gone"));
  tavro::Resp r2;
  EXPECT_EQ(tavro_io_post_form(&io, "v?apikey=K", nullptr, nullptr, r2.get(), err, sizeof err), -1);
  EXPECT_STREQ(err, "POST v?apikey=***: gone");
}

TEST_F(Exchange, MissingTransportOrOverlongUrlNeverCallsTheTransport) {
  tavro_io get_only = io;
  get_only.post = nullptr;
  EXPECT_EQ(tavro_io_get_or_upload(nullptr, "u", nullptr, resp.get(), err, sizeof err), -1);
  EXPECT_STREQ(err, "no transport");
  EXPECT_EQ(tavro_io_get_or_upload(&get_only, "u", nullptr, resp.get(), err, sizeof err), -1);
  EXPECT_STREQ(err, "no transport");
  EXPECT_EQ(tavro_io_post_form(nullptr, "u", nullptr, nullptr, resp.get(), err, sizeof err), -1);
  EXPECT_STREQ(err, "no transport");

  std::string exact(8192, 'u'), over(8193, 'u');
  host.answer("GET", exact, 200, "ok");
  EXPECT_EQ(tavro_io_get_or_upload(&io, over.c_str(), nullptr, resp.get(), err, sizeof err), -1);
  EXPECT_STREQ(err, "request URL longer than 8 KiB");
  EXPECT_EQ(host.calls().size(), 0u);
  EXPECT_EQ(tavro_io_get_or_upload(&io, exact.c_str(), nullptr, resp.get(), err, sizeof err), 0);
}

TEST_F(Exchange, UrlLimitLeavesTheFormBodyOut) {
  // A body of any length goes with a URL at the limit; a URL one past it
  // goes nowhere, however short its body.
  std::string exact(8192, 'u'), over(8193, 'u'), big(100000, 'b');
  host.answer("POST", exact, 200, "ok");
  ASSERT_EQ(
      tavro_io_post_form(&io, exact.c_str(), nullptr, big.c_str(), resp.get(), err, sizeof err), 0)
      << err;
  EXPECT_STREQ(resp->body, "ok");
  auto calls = host.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], tt::form(exact, big));
  tavro::Resp refused;
  EXPECT_EQ(tavro_io_post_form(&io, over.c_str(), nullptr, "a=1", refused.get(), err, sizeof err),
            -1);
  EXPECT_STREQ(err, "request URL longer than 8 KiB");
  EXPECT_EQ(host.calls().size(), 1u);
}

TEST(ExchangeNullFree, StringsAreReleasedWithTheStandardFree) {
  // Run under LeakSanitizer: a string not released with free() shows as a leak.
  tt::Host host;
  tavro_io io = host.table(false);
  host.raw("GET", "u", {0, 200, std::string("body"), std::string("extra")});
  tavro::Resp resp;
  char err[64];
  ASSERT_EQ(tavro_io_get_or_upload(&io, "u", nullptr, resp.get(), err, sizeof err), 0);
  EXPECT_STREQ(resp->body, "body");
  tavro_resp_free(resp.get());
  host.fail("GET", "f", -1, std::string("why"), std::string("partial"));
  EXPECT_EQ(tavro_io_get_or_upload(&io, "f", nullptr, resp.get(), err, sizeof err), -1);
  EXPECT_STREQ(err, "GET f: why");
}

} // namespace
