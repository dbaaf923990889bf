// SPDX-License-Identifier: MIT
// The APIRoot setting through the exports: which roots are accepted and
// which refused (before any request, so the key never goes to a refused
// one), and every operation's requests on the new root through the three
// transports: the text table, the byte transport and the fake.
#include "abi_loader.h"
#include "support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

const TavroApi &T = tavro_api();
using tt::ok;

const std::string kKey = "KEY123";

std::string settings_with(const std::string &root_json) {
  return R"({"APIKey":"KEY123","APIRoot":)" + root_json + "}";
}
std::string settings_for(const std::string &root) {
  return settings_with(tt::json_literal(root));
}

// A transport of both kinds that answers every request by its endpoint,
// whatever its root, and records each request's method, URL, body and
// headers. The web link kTorrentLink answers a small torrent (no NUL byte,
// so that the text table carries it whole too).
const std::string kTorrentLink = "https://web.test/files/a.torrent";
const std::string kTorrent =
    "d8:announce20:udp://tracker.test/a4:infod6:lengthi5e4:name5:a.mkv12:piece lengthi16384e"
    "6:pieces20:abcdefghijklmnopqrstee";

struct Seen {
  std::string method, url, body;
  std::vector<std::string> headers;
};

class AnyRoot {
public:
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> g(m_);
    return seen_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(m_);
    seen_.clear();
  }
  tavro_io text_table() { return tavro_io{this, &AnyRoot::get, &AnyRoot::post, &AnyRoot::release}; }
  tavro_transport byte_table() {
    tavro_transport t{};
    t.size = sizeof t;
    t.ctx = this;
    t.send = &AnyRoot::send;
    t.free = &AnyRoot::release;
    return t;
  }
  // The status every service request answers with (200: the endpoint's
  // own answer).
  int32_t status = 200;

  // The answer to one request, by what follows the root's version segment.
  static std::string answer_for(const std::string &url) {
    if (url == kTorrentLink) return kTorrent;
    size_t q = url.find('?');
    std::string path = url.substr(0, q);
    auto ends = [&](const std::string &tail) {
      return path.size() >= tail.size() &&
             path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (ends("/v4/user")) return ok(R"({"user":{"username":"u"}})");
    if (ends("/v4.1/magnet/status")) return ok(R"({"magnets":[{"id":7,"filename":"A","size":3}]})");
    if (ends("/v4/magnet/files"))
      return ok(R"({"magnets":[{"id":7,"files":[{"n":"a.mkv","s":3,"l":"https://s/f"}]}]})");
    if (ends("/v4/link/unlock")) return ok(R"({"link":"https://d/a","filename":"a"})");
    if (ends("/v4/magnet/upload")) return ok(R"({"magnets":[{"id":9,"ready":false}]})");
    if (ends("/v4/magnet/upload/file")) return ok(R"({"files":[{"id":11,"ready":false}]})");
    if (ends("/v4/magnet/delete")) return ok(R"({"message":"deleted"})");
    if (ends("/v4/magnet/restart")) return ok(R"({"message":"restarted"})");
    if (ends("/v4/user/links")) return ok(R"({"links":[{"link":"https://h/s","filename":"s"}]})");
    if (ends("/v4.1/pin/get"))
      return ok(R"({"pin":"ABCD","check":"c","user_url":"https://alldebrid.com/pin/?pin=ABCD"})");
    return "not found";
  }

private:
  static char *copy(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
  }
  int32_t record(Seen s) {
    std::lock_guard<std::mutex> g(m_);
    bool web = s.url == kTorrentLink;
    seen_.push_back(std::move(s));
    return web ? 200 : status;
  }
  static int get(void *ctx, const char *url, char **body, int32_t *status, char **) {
    auto *self = static_cast<AnyRoot *>(ctx);
    *status = self->record({"GET", url, "", {}});
    *body = copy(answer_for(url));
    return 0;
  }
  static int post(void *ctx, const char *url, const char *body, const char *, char **out,
                  int32_t *status, char **) {
    auto *self = static_cast<AnyRoot *>(ctx);
    *status = self->record({"POST", url, body ? body : "", {}});
    *out = copy(answer_for(url));
    return 0;
  }
  static int send(void *ctx, const tavro_http_request *rq, tavro_http_response *rs) {
    auto *self = static_cast<AnyRoot *>(ctx);
    Seen s{rq->method, rq->url, std::string(static_cast<const char *>(rq->body), rq->body_len), {}};
    if (!rq->body) s.body.clear();
    for (const char *const *h = rq->headers; *h; ++h) s.headers.push_back(*h);
    rs->status = self->record(std::move(s));
    std::string a = answer_for(rq->url);
    rs->body = copy(a);
    rs->body_len = a.size();
    return 0;
  }
  static void release(void *, void *p) { std::free(p); }

  std::mutex m_;
  std::vector<Seen> seen_;
};

class Root : public ::testing::Test {
protected:
  AnyRoot host;
  std::array<char, 1 << 16> out{};

  void SetUp() override {
    T.tavro_fake_reset();
    T.tavro_allow_writes(1);
  }
  void TearDown() override {
    T.tavro_set_io(nullptr);
    T.tavro_allow_writes(0);
    T.tavro_fake_reset();
  }
  std::string got() const { return out.data(); }
  int32_t cap() const { return (int32_t)out.size(); }

  // Every operation once, on the settings given; each must succeed.
  void every_operation(const std::string &settings) {
    const char *s = settings.c_str();
    ASSERT_EQ(T.tavro_validate(s, out.data(), cap()), TAVRO_OK) << got();
    ASSERT_EQ(T.tavro_list(s, "torrents", out.data(), cap()), TAVRO_OK) << got();
    const std::string entry = R"({"name":"A","path":"m7","folder":true,"size":3,"id":"m7",)"
                              R"("locator":"m7","state":null,"status":null,"downloaded":-1,)"
                              R"("speed":-1})";
    EXPECT_EQ(got(), "[" + entry + "]");
    ASSERT_EQ(T.tavro_list(s, "torrents/m7", out.data(), cap()), TAVRO_OK) << got();
    EXPECT_EQ(got(), "[" + entry + "]");
    ASSERT_EQ(T.tavro_list(s, "m7", out.data(), cap()), TAVRO_OK) << got();
    ASSERT_EQ(T.tavro_stream_url(s, R"({"locator":"https://s/f"})", out.data(), cap()), TAVRO_OK)
        << got();
    EXPECT_EQ(got(), R"({"url":"https://d/a","name":"a","size":-1})");
    const char *magnet =
        R"({"Link":"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567","KeepInstantOnly":true})";
    ASSERT_EQ(T.tavro_download(s, magnet, out.data(), cap()), TAVRO_OK) << got();
    std::string torrent = R"({"Link":")" + kTorrentLink + R"(","KeepInstantOnly":true})";
    ASSERT_EQ(T.tavro_download(s, torrent.c_str(), out.data(), cap()), TAVRO_OK) << got();
    // Those of 1.1.0: a change, the saved links, a PIN.
    ASSERT_EQ(T.tavro_change(s, R"({"Action":"restart","Magnet":"m7"})", out.data(), cap()),
              TAVRO_OK)
        << got();
    ASSERT_EQ(T.tavro_list(s, "links", out.data(), cap()), TAVRO_OK) << got();
    ASSERT_EQ(T.tavro_pin_start(s, out.data(), cap()), TAVRO_OK) << got();
  }
};

// The requests every_operation sends, as (method, URL without its query),
// on root; the text table fetches a web link twice.
std::vector<std::pair<std::string, std::string>> expected(const std::string &root, bool text) {
  std::vector<std::pair<std::string, std::string>> want = {
      {"GET", root + "/v4/user"},
      {"POST", root + "/v4.1/magnet/status"},
      {"POST", root + "/v4.1/magnet/status"},
      {"POST", root + "/v4/magnet/files"},
      {"POST", root + "/v4/link/unlock"},
      {"POST", root + "/v4/magnet/upload"},
      {"POST", root + "/v4/magnet/delete"},
      {"GET", kTorrentLink},
  };
  if (text) want.push_back({"GET", kTorrentLink});
  want.push_back({"POST", root + "/v4/magnet/upload/file"});
  want.push_back({"POST", root + "/v4/magnet/delete"});
  want.push_back({"POST", root + "/v4/magnet/restart"});
  want.push_back({"GET", root + "/v4/user/links"});
  want.push_back({"GET", root + "/v4.1/pin/get"});
  return want;
}

void expect_requests(const std::vector<Seen> &seen, const std::string &root, bool text,
                     const std::string &name) {
  auto want = expected(root, text);
  ASSERT_EQ(seen.size(), want.size()) << name;
  for (size_t i = 0; i < seen.size(); ++i) {
    const Seen &s = seen[i];
    std::string bare = s.url.substr(0, s.url.find('?'));
    EXPECT_EQ(s.method, want[i].first) << name << " request " << i;
    EXPECT_EQ(bare, want[i].second) << name << " request " << i;
    if (s.url == kTorrentLink) {
      EXPECT_TRUE(s.headers.empty()) << name;
      continue;
    }
    std::string query = s.url.substr(bare.size());
    // The PIN's start is public: no key goes to it, on any root.
    bool keyed = bare != root + "/v4.1/pin/get";
    EXPECT_EQ(query, text && keyed ? "?agent=quorvelindash&apikey=KEY123" : "?agent=quorvelindash")
        << name << " " << s.url;
    if (!text) {
      EXPECT_EQ(s.headers, keyed ? std::vector<std::string>{"Authorization: Bearer KEY123"}
                                 : std::vector<std::string>{})
          << name;
    }
  }
}

// ---- Which roots are taken ------------------------------------------------

TEST_F(Root, FormsAcceptedAndRefused) {
  struct Row {
    const char *json; // the APIRoot value as JSON
    const char *root; // where the account check goes before "/v4/user"; null: refused
  } rows[] = {
      // https:// anywhere, with a port and a path; a trailing '/' dropped.
      {R"("https://test.example/api")", "https://test.example/api"},
      {R"("https://test.example/api/")", "https://test.example/api"},
      {R"("https://test.example")", "https://test.example"},
      {R"("https://test.example:8443/a/b")", "https://test.example:8443/a/b"},
      {R"("HTTPS://Test.Example")", "HTTPS://Test.Example"},
      {R"("https://203.0.113.7")", "https://203.0.113.7"},
      {R"("https://[2001:db8::1]:443/api")", "https://[2001:db8::1]:443/api"},
      {R"("  https://test.example  ")", "https://test.example"},
      // http:// only to a loopback host.
      {R"("http://127.0.0.1")", "http://127.0.0.1"},
      {R"("http://127.0.0.1:8080")", "http://127.0.0.1:8080"},
      {R"("http://127.255.255.254/root/")", "http://127.255.255.254/root"},
      {R"("http://127.1.2.3:1")", "http://127.1.2.3:1"},
      {R"("http://localhost:3000/api")", "http://localhost:3000/api"},
      {R"("http://LocalHost")", "http://LocalHost"},
      {R"("http://[::1]")", "http://[::1]"},
      {R"("http://[::1]:65535/x")", "http://[::1]:65535/x"},
      // Absent in effect: the service itself.
      {R"("")", "https://api.alldebrid.com"},
      {R"("   ")", "https://api.alldebrid.com"},
      {"null", "https://api.alldebrid.com"},
      // Refused: http:// elsewhere, and look-alikes of a loopback host.
      {R"("http://example.com")", nullptr},
      {R"("http://api.alldebrid.com")", nullptr},
      {R"("http://127.0.0.1.example.com")", nullptr},
      {R"("http://localhost.example.com")", nullptr},
      {R"("http://localhost@example.com")", nullptr},
      {R"("http://127.0.0.1@example.com")", nullptr},
      {R"("http://example.com@127.0.0.1")", nullptr},
      {R"("https://user:pass@test.example")", nullptr},
      {R"("http://127.0.0.1:8080/api@")", nullptr},
      {R"("https://test.example/a@b")", nullptr},
      {R"("http://127.1")", nullptr},
      {R"("http://127.0.0.1.")", nullptr},
      {R"("http://127.0.0.01")", nullptr},
      {R"("http://0177.0.0.1")", nullptr},
      {R"("http://0x7f.0.0.1")", nullptr},
      {R"("http://2130706433")", nullptr},
      {R"("http://128.0.0.1")", nullptr},
      {R"("http://126.0.0.1")", nullptr},
      {R"("http://127.0.0.256")", nullptr},
      {R"("http://[::2]")", nullptr},
      {R"("http://[::ffff:127.0.0.1]")", nullptr},
      {R"("http://[0:0:0:0:0:0:0:1]")", nullptr},
      {R"("http://127.0.0.1\\@example.com")", nullptr},
      {R"("http://127.0.0.1%2e.example.com")", nullptr},
      // Not an absolute http(s) URL of a host.
      {R"("ftp://127.0.0.1")", nullptr},
      {R"("file:///tmp/x")", nullptr},
      {R"("//test.example/api")", nullptr},
      {R"("test.example/api")", nullptr},
      {R"("https://")", nullptr},
      {R"("https:///api")", nullptr},
      {R"("https://.test.example")", nullptr},
      {R"("https://test.example?x=1")", nullptr},
      {R"("https://test.example/api#f")", nullptr},
      {R"("https://test.example:0")", nullptr},
      {R"("https://test.example:65536")", nullptr},
      {R"("https://test.example:80a")", nullptr},
      {R"("https://test.example:")", nullptr},
      {R"("https://te st.example")", nullptr},
      {R"("https://test.example/a b")", nullptr},
      {R"("https://test.example/\tapi")", nullptr},
      {R"("https://t\u00e9st.example")", nullptr},
      {R"("https://test_host.example")", nullptr},
      // Not a string.
      {"42", nullptr},
      {"true", nullptr},
      {R"({"url":"https://test.example"})", nullptr},
      {R"(["https://test.example"])", nullptr},
  };
  tavro_transport t = host.byte_table();
  ASSERT_EQ(T.tavro_set_transport(&t), 0);
  for (const Row &r : rows) {
    host.clear();
    std::string settings = settings_with(r.json);
    int rc = T.tavro_validate(settings.c_str(), out.data(), cap());
    auto seen = host.seen();
    if (r.root) {
      EXPECT_EQ(rc, TAVRO_OK) << r.json << ": " << got();
      ASSERT_EQ(seen.size(), 1u) << r.json;
      EXPECT_EQ(seen[0].url, std::string(r.root) + "/v4/user?agent=quorvelindash") << r.json;
    } else {
      EXPECT_EQ(rc, TAVRO_E_ARG) << r.json << ": " << got();
      EXPECT_TRUE(seen.empty()) << r.json << " was asked: " << seen[0].url;
      EXPECT_NE(std::string(T.tavro_last_error()).find("APIRoot"), std::string::npos)
          << r.json << ": " << T.tavro_last_error();
      EXPECT_EQ(std::string(T.tavro_last_error()).find(kKey), std::string::npos);
    }
  }
}

TEST_F(Root, LongerThan1024BytesIsRefused) {
  tavro_transport t = host.byte_table();
  ASSERT_EQ(T.tavro_set_transport(&t), 0);
  std::string fits = "https://test.example/" + std::string(1024 - 21, 'a');
  ASSERT_EQ(fits.size(), 1024u);
  EXPECT_EQ(T.tavro_validate(settings_for(fits).c_str(), out.data(), cap()), TAVRO_OK) << got();
  EXPECT_EQ(T.tavro_validate(settings_for(fits + "a").c_str(), out.data(), cap()), TAVRO_E_ARG);
  EXPECT_EQ(host.seen().size(), 1u);
}

// ---- Every operation on the new root --------------------------------------

TEST_F(Root, EveryOperationOfTheByteTransportGoesToTheRoot) {
  tavro_transport t = host.byte_table();
  ASSERT_EQ(T.tavro_set_transport(&t), 0);
  for (const char *root : {"http://127.0.0.1:8080", "https://test.example/api",
                           "http://[::1]:9/deep/path", "http://localhost"}) {
    host.clear();
    every_operation(settings_for(root));
    expect_requests(host.seen(), root, false, root);
  }
  // A trailing '/' is dropped, and the versions follow the root.
  host.clear();
  every_operation(settings_for("https://test.example/api/"));
  expect_requests(host.seen(), "https://test.example/api", false, "trailing slash");
  // Without APIRoot: the service.
  host.clear();
  every_operation(tt::kSettings);
  expect_requests(host.seen(), "https://api.alldebrid.com", false, "the service");
}

TEST_F(Root, EveryOperationOfTheTextTableGoesToTheRoot) {
  tavro_io io = host.text_table();
  ASSERT_EQ(T.tavro_set_io(&io), 0);
  for (const char *root : {"http://127.0.0.1:8080", "https://test.example/api"}) {
    host.clear();
    every_operation(settings_for(root));
    expect_requests(host.seen(), root, true, root);
  }
  // The handler record takes the same settings.
  host.clear();
  const tavro_handler *h = T.halvo_get();
  std::string s = settings_for("http://127.0.0.1:8080");
  ASSERT_EQ(h->list(&io, s.c_str(), "torrents", out.data(), cap()), TAVRO_OK) << got();
  auto seen = host.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].url,
            "http://127.0.0.1:8080/v4.1/magnet/status?agent=quorvelindash&apikey=KEY123");
}

TEST_F(Root, EveryOperationOfTheFakeGoesToTheRoot) {
  ASSERT_EQ(T.tavro_use_fake(), 0);
  const std::string root = "http://127.0.0.1:8080";
  const std::string q = "?agent=quorvelindash&apikey=KEY123";
  struct Stored {
    const char *method;
    std::string url;
  } stored[] = {
      {"GET", root + "/v4/user" + q},
      {"POST", root + "/v4.1/magnet/status" + q},
      {"POST", root + "/v4.1/magnet/status" + q + "&id=7"},
      {"POST", root + "/v4/magnet/files" + q + "&id[]=7"},
      {"POST", root + "/v4/link/unlock" + q + "&link=https%3A%2F%2Fs%2Ff"},
      {"POST",
       root + "/v4/magnet/upload" + q +
           "&magnets[]=magnet%3A%3Fxt%3Durn%3Abtih%3A0123456789abcdef0123456789abcdef01234567"},
      {"POST", root + "/v4/magnet/delete" + q + "&id=9"},
      {"GET", kTorrentLink},
      {"POST", root + "/v4/magnet/upload/file" + q},
      {"POST", root + "/v4/magnet/delete" + q + "&id=11"},
      {"POST", root + "/v4/magnet/restart" + q + "&id=7"},
      {"GET", root + "/v4/user/links" + q},
      {"GET", root + "/v4.1/pin/get?agent=quorvelindash"},
  };
  for (const Stored &s : stored) {
    std::string bare = s.url.substr(0, s.url.find('?'));
    ASSERT_EQ(T.tavro_fake_set(s.method, s.url.c_str(), 200, AnyRoot::answer_for(bare).c_str()), 0);
  }
  every_operation(settings_for(root));
  for (const Stored &s : stored) EXPECT_GE(T.tavro_fake_calls(s.method, s.url.c_str()), 1) << s.url;
  // The same operations without APIRoot find none of these answers.
  EXPECT_EQ(T.tavro_list(tt::kSettings.c_str(), "torrents", out.data(), cap()), TAVRO_E_NOT_FOUND);
}

// ---- Messages and the key -------------------------------------------------

TEST_F(Root, MessagesNameTheRootInUse) {
  tavro_transport t = host.byte_table();
  ASSERT_EQ(T.tavro_set_transport(&t), 0);
  host.status = 500;
  std::string s = settings_for("http://127.0.0.1:8080/");
  EXPECT_EQ(T.tavro_list(s.c_str(), "torrents", out.data(), cap()), TAVRO_E_TRANSPORT);
  EXPECT_STREQ(T.tavro_last_error(), "magnet/status answered HTTP 500 (http://127.0.0.1:8080)");
  host.status = 401;
  EXPECT_EQ(T.tavro_validate(s.c_str(), out.data(), cap()), TAVRO_E_AUTH);
  EXPECT_STREQ(T.tavro_last_error(), "user request answered HTTP 401 (http://127.0.0.1:8080)");
  host.status = 429;
  const char *magnet = R"({"Link":"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"})";
  EXPECT_EQ(T.tavro_download(s.c_str(), magnet, out.data(), cap()), TAVRO_E_LIMIT);
  EXPECT_STREQ(T.tavro_last_error(), "magnet/upload answered HTTP 429 (http://127.0.0.1:8080)");
  host.status = 401;
  // Without APIRoot the message is as it always was.
  EXPECT_EQ(T.tavro_validate(tt::kSettings.c_str(), out.data(), cap()), TAVRO_E_AUTH);
  EXPECT_STREQ(T.tavro_last_error(), "user request answered HTTP 401");
  // A failed exchange quotes the URL, on the root in use.
  T.tavro_use_fake();
  ASSERT_EQ(T.tavro_fake_fail("GET",
                              "http://127.0.0.1:8080/v4/user?agent=quorvelindash&apikey=KEY123",
                              "connection refused"),
            0);
  EXPECT_EQ(T.tavro_validate(s.c_str(), out.data(), cap()), TAVRO_E_TRANSPORT);
  std::string message = T.tavro_last_error();
  EXPECT_NE(message.find("http://127.0.0.1:8080/v4/user"), std::string::npos) << message;
  EXPECT_EQ(message.find(kKey), std::string::npos) << message;
  // A refused root is named in its message, and so is the rule.
  EXPECT_EQ(T.tavro_validate(settings_for("http://example.com").c_str(), out.data(), cap()),
            TAVRO_E_ARG);
  message = T.tavro_last_error();
  EXPECT_NE(message.find("http://example.com"), std::string::npos) << message;
  EXPECT_NE(message.find("loopback"), std::string::npos) << message;
  EXPECT_EQ(got(), R"({"error":)" + tt::json_literal(message) + "}");
}

TEST_F(Root, TheKeyIsNeverSentToARefusedRoot) {
  const char *refused[] = {"http://example.com", "http://127.0.0.1.example.com",
                           "http://localhost@example.com", "ftp://127.0.0.1", "https://x?y"};
  tavro_io io = host.text_table();
  tavro_transport t = host.byte_table();
  for (int transport = 0; transport < 3; ++transport) {
    int selected = transport == 0   ? T.tavro_set_io(&io)
                   : transport == 1 ? T.tavro_set_transport(&t)
                                    : T.tavro_use_fake();
    ASSERT_EQ(selected, 0);
    for (const char *root : refused) {
      host.clear();
      T.tavro_fake_reset();
      std::string s = settings_for(root);
      const char *c = s.c_str();
      std::string magnet =
          R"({"Link":"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"})";
      EXPECT_EQ(T.tavro_validate(c, out.data(), cap()), TAVRO_E_ARG) << root;
      EXPECT_EQ(T.tavro_list(c, "torrents", out.data(), cap()), TAVRO_E_ARG) << root;
      EXPECT_EQ(T.tavro_list(c, "m7", out.data(), cap()), TAVRO_E_ARG) << root;
      EXPECT_EQ(T.tavro_list(c, nullptr, out.data(), cap()), TAVRO_E_ARG) << root;
      EXPECT_EQ(T.tavro_stream_url(c, R"({"locator":"https://s/f"})", out.data(), cap()),
                TAVRO_E_ARG)
          << root;
      EXPECT_EQ(T.tavro_download(c, magnet.c_str(), out.data(), cap()), TAVRO_E_ARG) << root;
      EXPECT_EQ(T.halvo_get()->validate(&io, c, out.data(), cap()), TAVRO_E_ARG) << root;
      EXPECT_TRUE(host.seen().empty()) << root << " on transport " << transport;
      EXPECT_EQ(T.tavro_fake_calls(nullptr, nullptr), 0) << root;
    }
  }
}

} // namespace
