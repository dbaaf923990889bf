// SPDX-License-Identifier: MIT
// The operations that change the account: a download adds a link and hands
// over its file, a change deletes or restarts a magnet or saves or deletes a
// saved link.
#include "tavro_writes.h"

#include "tavro_answers.h"
#include "tavro_escape.h"
#include "tavro_ops.h"
#include "tavro_recognise.h"
#include "tavro_service.h"

#include <cstdio>
#include <cstring>
#include <string_view>

using tavro::Answer;
using tavro::ask;
using tavro::Request;
using tavro::send_ok;

static constexpr const char kTorrentCut[] =
    "the torrent file could not be carried whole by the host's transport (its bodies end at "
    "the first NUL byte)";

// ---- Download -------------------------------------------------------------

// Unlocks a service link into (url, name, size).
static int unlock(const tavro_sess *sess, const char *link, tavro::Text &url, tavro::Text &name,
                  int64_t *size, char *err, size_t err_size) {
  tavro::Resp resp;
  int code = send_ok(sess, {tavro_ep::link_unlock, link}, resp, err, err_size);
  if (code) return code;
  return tavro_parse_unlock(resp->body, resp->body_len, url.out(), name.out(), size, err, err_size,
                            sess->verification);
}

int tavro_do_delete(const tavro_sess *sess, int64_t id, char *err, size_t err_size) {
  char idtext[24];
  // The answer's payload is not used.
  Answer answer;
  return ask(sess, {tavro_ep::magnet_delete, tavro_id_decimal(idtext, id)}, answer, err, err_size);
}

// A magnet that is not handed over at once: deleted again when only instant
// ones are wanted, then the payload is the result.
static int not_ready(const tavro_sess *sess, int64_t id, const tavro_download_req &req,
                     const char *payload, tavro_buf *out, char *err, size_t err_size) {
  if (req.keep_instant_only) {
    int code = tavro_do_delete(sess, id, err, err_size);
    if (code) return code;
  }
  if (tavro_buf_adds(out, payload)) return tavro_fail(err, err_size, TAVRO_E_FAILED, kOutOfMemory);
  return TAVRO_OK;
}

// The file a ready magnet hands over, chosen as the walk meets the files
// (tavro_pick_offer); only files with a link count. Only the chosen file's
// link is copied.
namespace {
struct Pick : tavro_pick {
  tavro::Text link;
};
} // namespace

static int pick_file(void *ctx, const tavro_file &file, char *err, size_t err_size) {
  Pick *pick = static_cast<Pick *>(ctx);
  if (!file.link || (pick->episode_mode && pick->found)) return 0;
  int s = 0, e = 0;
  if (pick->episode_mode && !(file.path_len && tavro_season_episode(file.path, &s, &e))) s = e = 0;
  if (!tavro_pick_offer(pick, file.size, s, e)) return 0;
  char *copy = tavro_strdup(file.link);
  if (!copy) return tavro_fail(err, err_size, -1, kOutOfMemory);
  pick->link.reset(copy);
  return 0;
}

// A ready magnet: walk its files, pick one, unlock it and write the instant
// result around the payload.
static int instant(const tavro_sess *sess, int64_t id, const tavro_download_req &req,
                   const char *payload, tavro_buf *out, char *err, size_t err_size) {
  Pick pick;
  pick.episode_mode = req.full_season == 1 && req.episode >= 1;
  pick.season = req.season;
  pick.episode = req.episode;
  int has_entries = 0;
  {
    Answer answer;
    int code = tavro_magnet_files(sess, id, answer, err, err_size);
    if (code) return code;
    // The whole tree is walked even once an episode is found: a tree past
    // the file limit is refused whatever it holds.
    code = tavro_walk_files(answer.data, pick_file, &pick, &has_entries, err, err_size);
    if (code && !tavro_files_item_error(answer.data)) return code;
    if (!has_entries) {
      // No file to pick: the magnet's state says why. One still processing
      // is handed over as not ready; one that failed is a failure.
      answer.release();
      int processing = 0;
      int failed = tavro_files_missing(sess, id, code, &processing, err, err_size);
      if (failed && processing != TAVRO_E_NOT_FOUND) return failed;
      return not_ready(sess, id, req, payload, out, err, err_size);
    }
  }
  if (!pick.found) {
    if (pick.episode_mode) {
      if (tavro_buf_adds(out, payload))
        return tavro_fail(err, err_size, TAVRO_E_FAILED, kOutOfMemory);
      return TAVRO_OK;
    }
    return tavro_fail(err, err_size, TAVRO_E_FAILED, "ready magnet has no usable links");
  }
  tavro::Text url, name;
  int64_t size = -1;
  if (int code = unlock(sess, pick.link.get(), url, name, &size, err, err_size)) return code;
  if (tavro_buf_adds(out, "{\"InstantURL\":") || tavro_buf_json_str(out, url.get()) ||
      tavro_buf_adds(out, ",\"InstantName\":") || tavro_buf_json_str(out, name.get()) ||
      tavro_buf_addf(out, ",\"InstantSize\":%lld,\"Payload\":", (long long)size) ||
      tavro_buf_adds(out, payload) || tavro_buf_add(out, "}", 1))
    return tavro_fail(err, err_size, TAVRO_E_FAILED, kOutOfMemory);
  return TAVRO_OK;
}

// The first line of a body that redirects to a magnet, or of the Location
// of an unfollowed redirect to one (a byte transport's); null when neither.
static char *redirect_magnet(const tavro_resp &r) {
  std::string_view body(r.body, r.body_len);
  if (!body.starts_with("magnet:?") && r.location && r.status >= 300 && r.status <= 399)
    body = r.location;
  if (!body.starts_with("magnet:?")) return nullptr;
  return tavro_strndup(body.data(), body.substr(0, body.find_first_of("\r\n")).size());
}

// Posts the link as a magnet to the account, in the form body.
static int add_magnet(const tavro_sess *sess, const char *magnet, tavro::Resp &resp, char *err,
                      size_t err_size) {
  // Its status is judged with the torrent upload's, by the caller.
  return tavro::send(sess, {tavro_ep::magnet_upload, magnet}, resp, err, err_size);
}

// Uploads a fetched torrent file; the fetched response is released here.
static int add_torrent(const tavro_sess *sess, tavro::Resp &fetched, tavro::Resp &resp, char *err,
                       size_t err_size) {
  int code = tavro_sess_upload(sess, fetched->body, fetched->body_len, resp, err, err_size);
  tavro_resp_free(fetched.get());
  return code;
}

// Classifies the link and adds it; resp receives the add answer, and
// as_file says whether it answers a torrent file's upload.
static int add_link(const tavro_sess *sess, const char *link, tavro::Resp &resp, bool *as_file,
                    char *err, size_t err_size) {
  *as_file = false;
  if (tavro_is_magnet_link(link)) return add_magnet(sess, link, resp, err, err_size);
  tavro::Resp fetched;
  if (sess->bytes) {
    // Bodies come whole with their length: one fetch tells a redirect to a
    // magnet from a torrent file.
    if (tavro_sess_fetch(sess, link, fetched, err, err_size)) return TAVRO_E_TRANSPORT;
    tavro::Text magnet(redirect_magnet(*fetched.get()));
    if (magnet.get()) {
      tavro_resp_free(fetched.get());
      return add_magnet(sess, magnet.get(), resp, err, err_size);
    }
  } else {
    {
      // A failure of this first fetch is not reported: the torrent fetch
      // below tries again and reports its own.
      tavro::Resp first;
      char ignored[TAVRO_ERR_SIZE];
      if (tavro_sess_fetch(sess, link, first, ignored, sizeof ignored) == TAVRO_OK) {
        tavro::Text magnet(redirect_magnet(*first.get()));
        if (magnet.get()) {
          tavro_resp_free(first.get());
          return add_magnet(sess, magnet.get(), resp, err, err_size);
        }
      }
    }
    if (tavro_sess_fetch(sess, link, fetched, err, err_size)) return TAVRO_E_TRANSPORT;
  }
  if (fetched->body_len == 0 || !tavro_is_torrent_file(fetched->body, fetched->body_len))
    return tavro_fail(err, err_size, TAVRO_E_FAILED,
                      "Link is not a magnet, a redirect-to-magnet or a torrent file");
  // Bodies through the host's text table end at their first NUL byte, and
  // the piece hashes of a real torrent nearly always hold one: a torrent
  // that stops early is refused rather than uploaded broken. The byte
  // transport carries it whole.
  if (!sess->bytes && !tavro_bencode_whole(fetched->body, fetched->body_len))
    return tavro_fail(err, err_size, TAVRO_E_FAILED, kTorrentCut);
  *as_file = true;
  return add_torrent(sess, fetched, resp, err, err_size);
}

int tavro_do_download(const tavro_sess *sess, const char *request, int writes_allowed,
                      tavro_buf *out, char *err, size_t err_size) {
  if (!writes_allowed)
    return tavro_fail(err, err_size, TAVRO_E_WRITES_OFF,
                      "download() adds transfers to the account; call tavro_allow_writes(1) "
                      "first");
  tavro_download_req req{};
  tavro::Owned<tavro_download_req, tavro_download_req_free> req_holder(&req);
  int code = tavro_download_req_parse(request, &req, err, err_size);
  if (code) return code;

  tavro::Resp resp;
  bool as_file = false;
  code = add_link(sess, req.link, resp, &as_file, err, err_size);
  if (code) return code;
  code = tavro_sess_status_ok(sess, resp, tavro_ep_name(tavro_ep::magnet_upload), err, err_size);
  if (code) return code;
  int64_t id = -1;
  int ready = 0;
  tavro::Text payload;
  {
    tavro::Text parsed;
    code = as_file ? tavro_parse_upload_file(resp->body, resp->body_len, &id, &ready, parsed.out(),
                                             err, err_size, sess->verification)
                   : tavro_parse_upload(resp->body, resp->body_len, &id, &ready, parsed.out(), err,
                                        err_size, sess->verification);
    tavro_resp_free(resp.get());
    if (code) return code;
    payload.reset(tavro_strdup(parsed.get()));
    if (!payload.get()) return tavro_fail(err, err_size, TAVRO_E_FAILED, kOutOfMemory);
  }
  if (id < 0) return tavro_fail(err, err_size, TAVRO_E_FAILED, "upload returned no magnet id");
  if (!ready) return not_ready(sess, id, req, payload.get(), out, err, err_size);
  return instant(sess, id, req, payload.get(), out, err, err_size);
}

// ---- Changes --------------------------------------------------------------

int tavro_do_change(const tavro_sess *sess, const char *request, int writes_allowed, tavro_buf *out,
                    char *err, size_t err_size) {
  if (!writes_allowed)
    return tavro_fail(err, err_size, TAVRO_E_WRITES_OFF,
                      "change() changes the account; call tavro_allow_writes(1) first");
  tavro_change_req req{};
  tavro::Owned<tavro_change_req, tavro_change_free> req_holder(&req);
  if (int code = tavro_change_parse(request, &req, err, err_size)) return code;
  char idtext[24];
  Request ask_req{tavro_ep::magnet_delete};
  switch (req.action) {
  case tavro_change_action::delete_magnet:
    ask_req = {tavro_ep::magnet_delete, tavro_id_decimal(idtext, req.magnet_id)};
    break;
  case tavro_change_action::restart_magnet:
    ask_req = {tavro_ep::magnet_restart, tavro_id_decimal(idtext, req.magnet_id)};
    break;
  case tavro_change_action::save_link:
    ask_req = {tavro_ep::user_links_save, req.link};
    break;
  case tavro_change_action::delete_link:
    ask_req = {tavro_ep::user_links_delete, req.link};
    break;
  }
  Answer answer;
  if (int code = ask(sess, ask_req, answer, err, err_size)) return code;
  // Asked for several magnets, the service answers per item; one item that
  // failed is the service's failure.
  yyjson_val *items = yyjson_obj_get(answer.data, "magnets");
  if (int code = tavro_item_error(yyjson_arr_get_first(items), err, err_size)) return code;
  const char *message = yyjson_get_str(yyjson_obj_get(answer.data, "message"));
  bool magnet = req.action == tavro_change_action::delete_magnet ||
                req.action == tavro_change_action::restart_magnet;
  if (tavro_buf_adds(out, "{\"Action\":\"") || tavro_buf_adds(out, req.action_name) ||
      (magnet ? tavro_buf_addf(out, "\",\"Magnet\":\"m%lld\"", (long long)req.magnet_id)
              : (tavro_buf_adds(out, "\",\"Link\":") || tavro_buf_json_str(out, req.link))) ||
      tavro_buf_adds(out, ",\"message\":") || tavro_buf_json_str(out, message) ||
      tavro_buf_adds(out, "}"))
    return tavro_fail(err, err_size, TAVRO_E_FAILED, kOutOfMemory);
  return TAVRO_OK;
}
