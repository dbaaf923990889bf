// SPDX-License-Identifier: MIT
// The host's JSON: the settings, the download request and the link picked
// out of an entry.
#include "support.h"
#include "tavro_base.h"
#include "tavro_input.h"
#include "tavro_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kErrSize = TAVRO_ERR_SIZE;
using tt::free_unless_untouched;
using tt::kUntouched;
#if defined(TAVRO_FAULT_INJECTION)
using tt::fail_each_allocation;
#endif

// ---- Settings ---------------------------------------------------------------

struct CfgRow {
  const char *name;
  std::string settings;
  int code;
  const char *msg;
  const char *key, *client, *id;
};

TEST(Settings, ParsesKeysClientAndId) {
  const char *N = nullptr;
  CfgRow rows[] = {
      {"empty object", "{}", TAVRO_E_ARG, "APIKey is empty", N, N, N},
      {"empty array", "[]", TAVRO_E_ARG, "settings are not a JSON object", N, N, N},
      {"empty text", "", TAVRO_E_ARG, "settings are not a JSON object", N, N, N},
      {"trailing comma", R"({"APIKey":"k",})", TAVRO_E_ARG, "settings are not a JSON object", N, N,
       N},
      {"comment", R"({"APIKey":"k"} // x)", TAVRO_E_ARG, "settings are not a JSON object", N, N, N},
      {"invalid utf-8", "{\"APIKey\":\"k\xff\"}", TAVRO_E_ARG, "settings are not a JSON object", N,
       N, N},
      {"runtime small letters", R"({"RuntimeType":"alldebrid","APIKey":"k"})", TAVRO_E_ARG,
       R"(RuntimeType is "alldebrid", this handler is "ALLDEBRID")", N, N, N},
      {"runtime leading space", R"({"RuntimeType":" ALLDEBRID"})", TAVRO_E_ARG,
       R"(RuntimeType is " ALLDEBRID", this handler is "ALLDEBRID")", N, N, N},
      {"runtime number before key check", R"({"RuntimeType":5})", TAVRO_E_ARG,
       R"(RuntimeType is "5", this handler is "ALLDEBRID")", N, N, N},
      {"runtime empty passes", R"({"RuntimeType":"","APIKey":"k"})", 0, "", "k", N, N},
      {"runtime null passes", R"({"RuntimeType":null,"APIKey":"k"})", 0, "", "k", N, N},
      {"runtime exact", R"({"RuntimeType":"ALLDEBRID","APIKey":"k"})", 0, "", "k", N, N},
      {"blank key falls back", R"({"APIKey":" \t","ClientSecret":"cs"})", 0, "", "cs", N, N},
      {"integer key", R"({"APIKey":12345})", 0, "", "12345", N, N},
      {"negative key", R"({"APIKey":-42})", 0, "", "-42", N, N},
      {"huge unsigned key", R"({"APIKey":18446744073709551615})", 0, "", "18446744073709551615", N,
       N},
      {"true key", R"({"APIKey":true})", 0, "", "true", N, N},
      {"real key is absent", R"({"APIKey":1.5})", TAVRO_E_ARG, "APIKey is empty", N, N, N},
      {"object key is absent", R"({"APIKey":{}})", TAVRO_E_ARG, "APIKey is empty", N, N, N},
      {"trimmed", "{\"APIKey\":\" \\t\\r\\nkk \\n\"}", 0, "", "kk", N, N},
      {"first duplicate counts", R"({"APIKey":" ","APIKey":"second","ClientSecret":"cs"})", 0, "",
       "cs", N, N},
      {"client and id", R"({"APIKey":"k","CustomName":" me ","ClientId":"other","ID":" 7 "})", 0,
       "", "k", "me", "7"},
      {"client fallback", R"({"APIKey":"k","CustomName":"","ClientId":"cid","ID":""})", 0, "", "k",
       "cid", N},
  };
  for (auto &r : rows) {
    tavro_cfg cfg{};
    char err[TAVRO_ERR_SIZE] = {};
    EXPECT_EQ(tavro_cfg_parse(r.settings.c_str(), 1, &cfg, err, sizeof err), r.code) << r.name;
    EXPECT_STREQ(err, r.msg) << r.name;
    auto same = [&](const char *got, const char *want) {
      if (!want)
        EXPECT_EQ(got, nullptr) << r.name;
      else
        EXPECT_STREQ(got, want) << r.name;
    };
    same(cfg.api_key, r.key);
    same(cfg.client, r.client);
    same(cfg.id, r.id);
    tavro_cfg_free(&cfg);
  }
}

TEST(Settings, NullAndSizeLimit) {
  tavro_cfg cfg{};
  char err[TAVRO_ERR_SIZE];
  EXPECT_EQ(tavro_cfg_parse(nullptr, 1, &cfg, err, sizeof err), TAVRO_E_ARG);
  EXPECT_STREQ(err, "settings are NULL");

  std::string head = R"({"APIKey":"k","pad":")", tail = "\"}";
  std::string exact =
      head + std::string(TAVRO_SETTINGS_MAX - head.size() - tail.size(), 'p') + tail;
  ASSERT_EQ(exact.size(), TAVRO_SETTINGS_MAX);
  EXPECT_EQ(tavro_cfg_parse(exact.c_str(), 1, &cfg, err, sizeof err), 0);
  EXPECT_STREQ(cfg.api_key, "k");
  tavro_cfg_free(&cfg);
  std::string over = exact + " ";
  EXPECT_EQ(tavro_cfg_parse(over.c_str(), 1, &cfg, err, sizeof err), TAVRO_E_ARG);
  EXPECT_STREQ(err, "settings are larger than 1 MiB");
  EXPECT_EQ(cfg.api_key, nullptr);
}

TEST(Settings, KeyIsOptionalWhenNotRequired) {
  tavro_cfg cfg{};
  char err[64] = {};
  EXPECT_EQ(tavro_cfg_parse("{}", 0, &cfg, err, sizeof err), 0);
  EXPECT_EQ(cfg.api_key, nullptr);
}

TEST(DownloadRequest, ReadsMembersByTheirKindOnly) {
  struct Row {
    const char *name;
    std::string req;
    int code;
    const char *msg;
    const char *link;
    int full, season, episode, keep;
  } rows[] = {
      {"kinds", R"({"Link":"L","FullSeason":"true","Season":2.0,"Episode":3})", 0, "", "L", 0, 0, 3,
       0},
      {"flags", R"({"Link":"L","FullSeason":true,"KeepInstantOnly":true,"Season":-4})", 0, "", "L",
       1, -4, 0, 1},
      {"flag not literal true", R"({"Link":"L","FullSeason":1,"KeepInstantOnly":"true"})", 0, "",
       "L", 0, 0, 0, 0},
      {"low 32 bits", R"({"Link":"L","Season":4294967298,"Episode":18446744073709551615})", 0, "",
       "L", 0, 2, -1, 0},
      {"first duplicate", R"({"Link":"A","Link":"B","Episode":1,"Episode":2})", 0, "", "A", 0, 0, 1,
       0},
      {"no link keeps the rest", R"({"Episode":5,"FullSeason":true})", TAVRO_E_ARG,
       "config has no Link", nullptr, 1, 0, 5, 0},
      {"empty object", "{}", TAVRO_E_ARG, "config has no Link", nullptr, 0, 0, 0, 0},
      {"escaped NUL first", R"({"Link":"\u0000https://h/t","Episode":1})", TAVRO_E_ARG,
       "config has no Link", nullptr, 0, 0, 1, 0},
      {"escaped NUL ends the link", R"({"Link":"L\u0000tail"})", 0, "", "L", 0, 0, 0, 0},
      {"array", "[]", TAVRO_E_ARG, "config is not a JSON object", nullptr, 0, 0, 0, 0},
      {"text after the object", R"({"Link":"L"} x)", TAVRO_E_ARG, "config is not a JSON object",
       nullptr, 0, 0, 0, 0},
  };
  for (auto &r : rows) {
    tavro_download_req cfg{};
    char err[TAVRO_ERR_SIZE] = {};
    EXPECT_EQ(tavro_download_req_parse(r.req.c_str(), &cfg, err, sizeof err), r.code) << r.name;
    EXPECT_STREQ(err, r.msg) << r.name;
    if (r.link)
      EXPECT_STREQ(cfg.link, r.link) << r.name;
    else
      EXPECT_EQ(cfg.link, nullptr) << r.name;
    EXPECT_EQ(cfg.full_season, r.full) << r.name;
    EXPECT_EQ(cfg.season, r.season) << r.name;
    EXPECT_EQ(cfg.episode, r.episode) << r.name;
    EXPECT_EQ(cfg.keep_instant_only, r.keep) << r.name;
    tavro_download_req_free(&cfg);
    EXPECT_EQ(cfg.link, nullptr);
  }
}

TEST(DownloadRequest, LinkLengthLimit) {
  char err[TAVRO_ERR_SIZE];
  tavro_download_req cfg{};
  std::string exact = R"({"Link":")" + std::string(TAVRO_LINK_MAX, 'a') + R"(","Episode":4})";
  EXPECT_EQ(tavro_download_req_parse(exact.c_str(), &cfg, err, sizeof err), 0);
  EXPECT_EQ(std::string(cfg.link).size(), (size_t)TAVRO_LINK_MAX);
  tavro_download_req_free(&cfg);
  std::string over = R"({"Link":")" + std::string(TAVRO_LINK_MAX + 1, 'a') + R"(","Episode":4})";
  EXPECT_EQ(tavro_download_req_parse(over.c_str(), &cfg, err, sizeof err), TAVRO_E_ARG);
  EXPECT_STREQ(err, "Link longer than 3 KiB");
  EXPECT_EQ(cfg.link, nullptr);
  EXPECT_EQ(cfg.episode, 0) << "the whole record is zeroed";
  EXPECT_EQ(tavro_download_req_parse(nullptr, &cfg, err, sizeof err), TAVRO_E_ARG);
  EXPECT_STREQ(err, "config is not a JSON object");
}

// ---- Picking a download's file ---------------------------------------------

TEST(Pick, TakesTheFirstLargestOrTheFirstOfTheEpisode) {
  struct File {
    int64_t size;
    int season, episode; // as the path names them; 0 and 0: none
  };
  struct Row {
    const char *name;
    bool episode_mode;
    int32_t season, episode;
    std::vector<File> files;
    int picked; // the index of the file picked; -1: none
  } rows[] = {
      {"the largest", false, 0, 0, {{5, 0, 0}, {9, 0, 0}, {3, 0, 0}}, 1},
      {"the first of equal sizes", false, 0, 0, {{9, 0, 0}, {9, 1, 2}, {2, 0, 0}}, 0},
      {"a size of 0 is known", false, 0, 0, {{-1, 0, 0}, {0, 0, 0}}, 1},
      {"no known size", false, 0, 0, {{-1, 1, 1}, {-1, 0, 0}}, -1},
      {"the episode whatever its size", true, 1, 2, {{900, 1, 1}, {-1, 1, 2}, {5, 1, 2}}, 1},
      {"the episode of that season only", true, 2, 1, {{9, 1, 1}, {9, 12, 1}, {9, 2, 1}}, 2},
      {"no such episode", true, 1, 3, {{9, 1, 1}, {9, 0, 0}}, -1},
  };
  for (const Row &r : rows) {
    tavro_pick pick;
    pick.episode_mode = r.episode_mode;
    pick.season = r.season;
    pick.episode = r.episode;
    int picked = -1;
    for (size_t i = 0; i < r.files.size(); ++i)
      if (tavro_pick_offer(&pick, r.files[i].size, r.files[i].season, r.files[i].episode))
        picked = static_cast<int>(i);
    EXPECT_EQ(picked, r.picked) << r.name;
    EXPECT_EQ(pick.found, r.picked >= 0) << r.name;
    if (r.picked >= 0) {
      EXPECT_EQ(pick.size, r.files[r.picked].size) << r.name;
    }
  }
}

// ---- Entries --------------------------------------------------------------

TEST(EntryLink, PicksLocatorThenLinkThenPathByTheRows) {
  const struct {
    const char *why;
    const char *entry;
    int code;
    const char *result; // the link, or the message on failure
  } rows[] = {
      {"locator wins", R"({"path":"p","link":"l","locator":"loc"})", TAVRO_OK, "loc"},
      {"empty locator passed over", R"({"locator":"","link":"l","path":"p"})", TAVRO_OK, "l"},
      {"null locator passed over", R"({"locator":null,"link":"l"})", TAVRO_OK, "l"},
      {"numeric locator and link passed over", R"({"locator":1,"link":[],"path":"p"})", TAVRO_OK,
       "p"},
      {"path alone", R"({"path":"Show/E1.mkv"})", TAVRO_OK, "Show/E1.mkv"},
      {"only the first of duplicates", R"({"locator":"","locator":"x","path":"p"})", TAVRO_OK, "p"},
      {"keys are case-sensitive", R"({"Locator":"x","LINK":"y","path":"p"})", TAVRO_OK, "p"},
      {"white space around", " {\"link\":\"l\"}\n", TAVRO_OK, "l"},
      {"empty object", "{}", TAVRO_E_NOT_FOUND, "entry has no locator/link/path"},
      {"all empty", R"({"locator":"","link":"","path":""})", TAVRO_E_NOT_FOUND,
       "entry has no locator/link/path"},
      {"other members only", R"({"name":"x","url":"y"})", TAVRO_E_NOT_FOUND,
       "entry has no locator/link/path"},
      {"array", R"([{"link":"l"}])", TAVRO_E_ARG, "entry is not a JSON object"},
      {"string", R"("l")", TAVRO_E_ARG, "entry is not a JSON object"},
      {"not JSON", "locator=x", TAVRO_E_ARG, "entry is not a JSON object"},
      {"empty text", "", TAVRO_E_ARG, "entry is not a JSON object"},
      {"text after the object", R"({"link":"l"} x)", TAVRO_E_ARG, "entry is not a JSON object"},
      {"trailing comma", R"({"link":"l",})", TAVRO_E_ARG, "entry is not a JSON object"},
      {"null text", nullptr, TAVRO_E_ARG, "entry is not a JSON object"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.why);
    char err[kErrSize] = {};
    char *link = kUntouched;
    int rc = tavro_entry_link(row.entry, &link, err, kErrSize);
    EXPECT_EQ(rc, row.code);
    if (row.code == TAVRO_OK) {
      EXPECT_STREQ(link, row.result);
      EXPECT_STREQ(err, "");
    } else {
      EXPECT_EQ(link, nullptr);
      EXPECT_STREQ(err, row.result);
    }
    free_unless_untouched(link);
  }
}

#if defined(TAVRO_FAULT_INJECTION)
TEST(ExhaustedMemory, EntryLinkReleasesEverythingAndReportsIt) {
  int failures = fail_each_allocation([&] {
    char *link = nullptr;
    char err[kErrSize] = {};
    int rc = tavro_entry_link(R"({"link":"l"})", &link, err, kErrSize);
    if (rc == TAVRO_E_FAILED) {
      EXPECT_STREQ(err, "out of memory");
    } else if (rc != TAVRO_OK) {
      EXPECT_EQ(rc, TAVRO_E_ARG);
    }
    if (rc != TAVRO_OK) {
      EXPECT_EQ(link, nullptr);
    }
    std::free(link);
    return rc;
  });
  EXPECT_GT(failures, 1);
}
#endif

} // namespace
