// SPDX-License-Identifier: MIT
// The operations that read the account: its validation and its listings.
#include "tavro_ops.h"

#include "tavro_answers.h"
#include "tavro_escape.h"
#include "tavro_service.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

using tavro::Answer;
using tavro::ask;

// ---- Validation -----------------------------------------------------------

// A generator seeded once per thread from the random device, mixed with the
// clock and the thread's own address so that threads and runs differ even
// where the device is missing.
static std::mt19937 seeded_engine() {
  uint32_t mix = (uint32_t)std::chrono::steady_clock::now().time_since_epoch().count();
  uint32_t here = (uint32_t)(uintptr_t)&mix;
  try {
    std::random_device dev;
    uint32_t seed[4] = {dev(), dev(), dev() ^ mix, dev() ^ here};
    std::seed_seq seq(seed, seed + 4);
    return std::mt19937(seq);
  } catch (...) {
    return std::mt19937(mix ^ (here * 2654435761u));
  }
}

// The low n hexadecimal digits of v, lowercase, at w; returns the end.
static char *hex_digits(char *w, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 4) w[i] = tavro_hex_digit(v, false);
  return w + n;
}

void tavro_id_text(const uint32_t (&w)[4], char (&out)[40]) {
  // "%08x-%04x-4%03x-9%03x-%08x%04x" of w0, the high half of w1, the low 12
  // bits of w1 and of w2, w3 and the low half of w2, without printf.
  char *p = hex_digits(out, w[0], 8);
  *p++ = '-';
  p = hex_digits(p, w[1] >> 16, 4);
  *p++ = '-';
  *p++ = '4';
  p = hex_digits(p, w[1] & 0xfff, 3);
  *p++ = '-';
  *p++ = '9';
  p = hex_digits(p, w[2] & 0xfff, 3);
  *p++ = '-';
  p = hex_digits(p, w[3], 8);
  p = hex_digits(p, w[2] & 0xffff, 4);
  *p = '\0';
}

// A fresh identifier in the layout of a version-4 UUID with variant digit 9.
static void fresh_id(char (&out)[40]) {
  thread_local std::mt19937 engine = seeded_engine();
  uint32_t w[4];
  for (auto &x : w) x = (uint32_t)engine();
  tavro_id_text(w, out);
}

// An integer of the answer, written as it is; false, with nothing written,
// when v is no integer.
static bool add_int_value(tavro_buf *out, yyjson_val *v, int *failed) {
  if (yyjson_is_sint(v)) {
    *failed = tavro_buf_addi(out, yyjson_get_sint(v));
  } else if (yyjson_is_uint(v)) {
    uint64_t u = yyjson_get_uint(v);
    *failed = u <= (uint64_t)INT64_MAX ? tavro_buf_addi(out, (int64_t)u)
                                       : tavro_buf_addf(out, "%llu", (unsigned long long)u);
  } else {
    return false;
  }
  return true;
}

// A string of decimal digits (one to eighteen, so that it fits an int64) as
// a number; false for anything else.
static bool digits_value(yyjson_val *v, int64_t *n) {
  const char *s = yyjson_get_str(v);
  size_t len = s ? std::strlen(s) : 0;
  if (!len || len > 18) return false;
  int64_t x = 0;
  for (size_t i = 0; i < len; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    x = x * 10 + (s[i] - '0');
  }
  *n = x;
  return true;
}

// The account answer's user, as the validation result tells it: "User",
// "Premium" and "PremiumUntil", each only when the answer holds it with its
// type. 0, or -1 when memory runs out.
static int add_user(tavro_buf *out, yyjson_val *data) {
  yyjson_val *user = yyjson_is_obj(data) ? yyjson_obj_get(data, "user") : nullptr;
  if (!yyjson_is_obj(user)) return 0;
  const char *name = tavro_nonempty_str_member(user, "username");
  if (name && (tavro_buf_adds(out, ",\"User\":") || tavro_buf_json_str(out, name))) return -1;
  yyjson_val *premium = yyjson_obj_get(user, "isPremium");
  if (yyjson_is_bool(premium) &&
      tavro_buf_adds(out, yyjson_get_bool(premium) ? ",\"Premium\":true" : ",\"Premium\":false"))
    return -1;
  yyjson_val *until = yyjson_obj_get(user, "premiumUntil");
  int64_t n = 0;
  if (yyjson_is_int(until) || digits_value(until, &n)) {
    if (tavro_buf_adds(out, ",\"PremiumUntil\":")) return -1;
    int failed = 0;
    if (!add_int_value(out, until, &failed)) failed = tavro_buf_addi(out, n);
    if (failed) return -1;
  }
  return 0;
}

int tavro_do_validate(const tavro_sess *sess, const char *id, tavro_buf *out, char *err,
                      size_t err_size) {
  // Any successful envelope validates the account; its user, when the
  // payload has one, is told after the ID.
  Answer answer;
  int code = ask(sess, {tavro_ep::user}, answer, err, err_size);
  if (code) return code;
  char fresh[40];
  fresh_id(fresh);
  const char *client = sess->cfg && sess->cfg->client ? sess->cfg->client : TAVRO_DEFAULT_AGENT;
  const char *shown = id && *id ? id : fresh;
  if (tavro_buf_adds(out, "{\"ClientId\":") || tavro_buf_json_str(out, client) ||
      tavro_buf_adds(out, ",\"RuntimeType\":\"" TAVRO_RUNTIME_TYPE "\",\"ID\":") ||
      tavro_buf_json_str(out, shown) || add_user(out, answer.data) || tavro_buf_adds(out, "}"))
    return tavro_fail(err, err_size, TAVRO_E_FAILED, kOutOfMemory);
  return TAVRO_OK;
}

// ---- Listings and stream --------------------------------------------------

int tavro_do_list_root(tavro_buf *out) {
  if (tavro_buf_adds(out, "[{\"name\":\"torrents\",\"path\":\"torrents\",\"folder\":true,"
                          "\"size\":-1},{\"name\":\"links\",\"path\":\"links\",\"folder\":true,"
                          "\"size\":-1},{\"name\":\"history\",\"path\":\"history\","
                          "\"folder\":true,\"size\":-1}]"))
    return TAVRO_E_FAILED;
  return TAVRO_OK;
}

static int64_t int_or(yyjson_val *v, int64_t fallback) {
  if (yyjson_is_sint(v)) return yyjson_get_sint(v);
  if (yyjson_is_uint(v)) return (int64_t)yyjson_get_uint(v);
  return fallback;
}

template <size_t N> static char *put(char *w, const char (&text)[N]) {
  std::memcpy(w, text, N - 1);
  return w + N - 1;
}

static char *put(char *w, const char *bytes, size_t n) {
  std::memcpy(w, bytes, n);
  return w + n;
}

// The state's name in a listing entry: a JSON string, or null.
static std::string_view state_json(tavro_magnet_state s) {
  switch (s) {
  case tavro_magnet_state::processing:
    return "\"processing\"";
  case tavro_magnet_state::ready:
    return "\"ready\"";
  case tavro_magnet_state::error:
    return "\"error\"";
  case tavro_magnet_state::unknown:
    break;
  }
  return "null";
}

// A magnet folder entry is {"name":N,"path":"mI","folder":true,"size":S,
// "id":"mI","locator":"mI","state":T,"status":X,"downloaded":D,"speed":V}:
// the filename N as a JSON string, the id I three times, the size S, the
// state T and status text X (JSON strings, or null), the bytes downloaded D
// and the download speed V (-1 when unknown), written into one reservation.
static int magnet_entry(tavro_buf *out, yyjson_val *m) {
  if (!yyjson_is_obj(m) || yyjson_obj_size(m) == 0) return 0;
  yyjson_val *id = yyjson_obj_get(m, "id");
  yyjson_val *name = yyjson_obj_get(m, "filename");
  if (!yyjson_is_int(id) || !yyjson_is_str(name) || yyjson_get_len(name) == 0) return 0;
  static constexpr char kName[] = "{\"name\":", kPath[] = ",\"path\":\"m",
                        kSize[] = "\",\"folder\":true,\"size\":", kId[] = ",\"id\":\"m",
                        kLocator[] = "\",\"locator\":\"m",
                        kState[] = "\",\"state\":", kStatus[] = ",\"status\":",
                        kDownloaded[] = ",\"downloaded\":", kSpeed[] = ",\"speed\":";
  const char *text = yyjson_get_str(name);
  size_t text_n = std::strlen(text);
  uint64_t name_size = tavro_json_str_size(text, text_n);
  const char *status = yyjson_get_str(yyjson_obj_get(m, "status"));
  size_t status_n = status ? std::strlen(status) : 0;
  uint64_t status_size = status ? tavro_json_str_size(status, status_n) : 4;
  std::string_view state = state_json(tavro_magnet_state_of(m));
  int64_t id_v = int_or(id, -1), size_v = int_or(yyjson_obj_get(m, "size"), -1);
  int64_t downloaded_v = int_or(yyjson_obj_get(m, "downloaded"), -1);
  int64_t speed_v = int_or(yyjson_obj_get(m, "downloadSpeed"), -1);
  size_t id_n = tavro_int_len(id_v), size_n = tavro_int_len(size_v);
  // The comma before every entry but the first; the buffer holds "[" first.
  bool with_comma = out->len > 1;
  uint64_t bytes = with_comma + name_size + 3 * id_n + size_n + state.size() + status_size +
                   tavro_int_len(downloaded_v) + tavro_int_len(speed_v) + sizeof kName +
                   sizeof kPath + sizeof kSize + sizeof kId + sizeof kLocator + sizeof kState +
                   sizeof kStatus + sizeof kDownloaded + sizeof kSpeed - 9 + 1; // and the '}'
  if (tavro_buf_reserve(out, bytes)) return -1;
  char *w = out->data + out->len;
  if (with_comma) *w++ = ',';
  w = put(w, kName);
  w = tavro_json_str_write(w, text, text_n, name_size);
  const char *id_text = w = put(w, kPath);
  w = tavro_int_write(w, id_v);
  w = tavro_int_write(put(w, kSize), size_v);
  w = put(put(w, kId), id_text, id_n);
  w = put(put(w, kLocator), id_text, id_n);
  w = put(put(w, kState), state.data(), state.size());
  w = put(w, kStatus);
  w = status ? tavro_json_str_write(w, status, status_n, status_size) : put(w, "null");
  w = tavro_int_write(put(w, kDownloaded), downloaded_v);
  w = tavro_int_write(put(w, kSpeed), speed_v);
  *w++ = '}';
  *w = '\0';
  out->len = (uint64_t)(w - out->data);
  return 0;
}

int tavro_do_list_torrents(const tavro_sess *sess, tavro_buf *out, char *err, size_t err_size) {
  Answer answer;
  int code = ask(sess, {tavro_ep::magnet_status}, answer, err, err_size);
  if (code) return code;
  if (sess->room) tavro_buf_lend(out, sess->room, sess->room_cap);
  if (tavro_buf_add(out, "[", 1)) return tavro_fail(err, err_size, TAVRO_E_FAILED, kOutOfMemory);
  yyjson_val *magnets =
      yyjson_is_obj(answer.data) ? yyjson_obj_get(answer.data, "magnets") : nullptr;
  if (yyjson_is_arr(magnets)) {
    yyjson_arr_iter it = yyjson_arr_iter_with(magnets);
    for (yyjson_val *m; (m = yyjson_arr_iter_next(&it));)
      if (magnet_entry(out, m)) return tavro_fail(err, err_size, TAVRO_E_FAILED, kOutOfMemory);
  }
  if (tavro_buf_add(out, "]", 1)) return tavro_fail(err, err_size, TAVRO_E_FAILED, kOutOfMemory);
  return TAVRO_OK;
}

// A file entry is {"name":P,"path":P,"folder":false,"size":N,"locator":L,
// "id":P}: the same JSON string P (the path, or null) three times, the size
// N in decimal and the link L (a JSON string, or null).
constexpr char kEntryName[] = "{\"name\":";
constexpr char kEntryPath[] = ",\"path\":";
constexpr char kEntrySize[] = ",\"folder\":false,\"size\":";
constexpr char kEntryLocator[] = ",\"locator\":";
constexpr char kEntryId[] = ",\"id\":";
constexpr uint64_t kEntryFixed = sizeof kEntryName + sizeof kEntryPath + sizeof kEntrySize +
                                 sizeof kEntryLocator + sizeof kEntryId - 5 + 1; // and the '}'

// The walk's visitor: one file's entry onto the listing in ctx (a buffer
// holding "[" and the entries so far), with the comma before all but the
// first. The path comes escaped already; it is quoted once and copied.
static int list_file(void *ctx, const tavro_file &file, char *err, size_t err_size) {
  tavro_buf *out = static_cast<tavro_buf *>(ctx);
  uint64_t path_n = file.path_len ? file.path_len + 2 : 4;
  bool with_comma = out->len > 1;
  uint64_t fixed = with_comma + kEntryFixed + 3 * path_n + tavro_int_len(file.size);
  // The link is escaped as it is copied. Where the room left may not hold
  // its longest escape (near the end of a caller's buffer, or when the
  // buffer must grow), its exact length is measured first, so that the
  // entry takes exactly its size.
  size_t link_len = (size_t)file.link_len;
  uint64_t link_n = file.link ? tavro_json_chars_room(link_len) + 2 : 4;
  if (out->cap - out->len - 1 < fixed + link_n && file.link)
    link_n = tavro_json_chars_measure(file.link, &link_len) + 2;
  if (tavro_buf_reserve(out, fixed + link_n)) return tavro_fail(err, err_size, -1, kOutOfMemory);
  char *w = out->data + out->len;
  if (with_comma) *w++ = ',';
  w = put(w, kEntryName);
  char *path = w;
  if (file.path_len) {
    *w++ = '"';
    w = put(w, file.path, (size_t)file.path_len);
    *w++ = '"';
  } else {
    w = put(w, "null");
  }
  w = put(put(w, kEntryPath), path, (size_t)path_n);
  w = tavro_int_write(put(w, kEntrySize), file.size);
  w = put(w, kEntryLocator);
  if (file.link) {
    *w++ = '"';
    w = tavro_json_chars_copy(w, file.link, &link_len);
    *w++ = '"';
  } else {
    w = put(w, "null");
  }
  w = put(put(w, kEntryId), path, (size_t)path_n);
  *w++ = '}';
  *w = '\0';
  out->len = (uint64_t)(w - out->data);
  return 0;
}

// Fetches the files answer of one magnet and reads its envelope, as ask
// does.
int tavro_magnet_files(const tavro_sess *sess, int64_t id, tavro::Answer &answer, char *err,
                       size_t err_size) {
  char idtext[24];
  return ask(sess, {tavro_ep::magnet_files, tavro_id_decimal(idtext, id)}, answer, err, err_size);
}

// Asks the state of magnet id alone; on success *magnet is its status
// entry, inside answer.
static int ask_status(const tavro_sess *sess, int64_t id, Answer &answer, yyjson_val **magnet,
                      char *err, size_t err_size) {
  char idtext[24];
  if (int code =
          ask(sess, {tavro_ep::magnet_status, tavro_id_decimal(idtext, id)}, answer, err, err_size))
    return code;
  *magnet = tavro_status_magnet(answer.data, id);
  if (!*magnet)
    return tavro_fail(err, err_size, TAVRO_E_NOT_FOUND, "%s has no magnet %lld",
                      tavro_ep_name(tavro_ep::magnet_status), (long long)id);
  return TAVRO_OK;
}

int tavro_do_list_magnet(const tavro_sess *sess, int64_t id, tavro_buf *out, char *err,
                         size_t err_size) {
  Answer answer;
  yyjson_val *magnet = nullptr;
  if (int code = ask_status(sess, id, answer, &magnet, err, err_size)) return code;
  if (sess->room) tavro_buf_lend(out, sess->room, sess->room_cap);
  if (tavro_buf_add(out, "[", 1) || magnet_entry(out, magnet) || tavro_buf_add(out, "]", 1))
    return tavro_fail(err, err_size, TAVRO_E_FAILED, kOutOfMemory);
  return TAVRO_OK;
}

// What a files answer without a file means: the magnet's state, asked once.
// *failed is the code of a magnet that is not ready (its message written),
// 0 when it is ready or its state unknown; the result is the status
// request's own code.
static int ask_ready(const tavro_sess *sess, int64_t id, int *failed, char *err, size_t err_size) {
  *failed = 0;
  Answer answer;
  yyjson_val *magnet = nullptr;
  if (int code = ask_status(sess, id, answer, &magnet, err, err_size)) return code;
  *failed = tavro_magnet_not_ready(magnet, id, err, err_size);
  return TAVRO_OK;
}

// After a files answer that held no file (item_code 0) or an error item
// (item_code its code, with its message in err): the failure to report, or
// 0 for a magnet that has no files. A status request that fails reports
// its own failure, but for an error item, whose message says more.
int tavro_files_missing(const tavro_sess *sess, int64_t id, int item_code, int *not_ready,
                        char *err, size_t err_size) {
  char item_msg[TAVRO_ERR_SIZE] = "";
  if (item_code) std::snprintf(item_msg, sizeof item_msg, "%s", err);
  int failed = 0;
  int code = ask_ready(sess, id, &failed, err, err_size);
  *not_ready = failed;
  if (!code && failed) return failed;
  if (item_code) return tavro_fail(err, err_size, item_code, "%s", item_msg);
  return code;
}

int tavro_do_list_folder(const tavro_sess *sess, int64_t id, tavro_buf *out, char *err,
                         size_t err_size) {
  Answer answer;
  if (int code = tavro_magnet_files(sess, id, answer, err, err_size)) return code;
  // The listing is written straight into the caller's buffer while it fits
  // there, so that the document and a copy of the result are not held
  // together: the thread's copy is made once the document is gone.
  if (sess->room) tavro_buf_lend(out, sess->room, sess->room_cap);
  if (tavro_buf_add(out, "[", 1)) return tavro_fail(err, err_size, TAVRO_E_FAILED, kOutOfMemory);
  int has_entries = 0;
  int code = tavro_walk_files(answer.data, list_file, out, &has_entries, err, err_size,
                              tavro_path_form::json);
  bool item_error = code && tavro_files_item_error(answer.data);
  if (code && !item_error) return code;
  if (!has_entries) {
    // No file yet: a magnet still downloading, or one that failed, says so
    // rather than listing nothing.
    answer.release();
    int not_ready = 0;
    if (int failed = tavro_files_missing(sess, id, code, &not_ready, err, err_size)) return failed;
  }
  if (tavro_buf_add(out, "]", 1)) return tavro_fail(err, err_size, TAVRO_E_FAILED, kOutOfMemory);
  return TAVRO_OK;
}
