// SPDX-License-Identifier: MIT
// One call's session with the service: its URLs, its exchanges over the
// selected table, and the requests of the endpoint table.
#include "tavro_session.h"

#include "tavro_answers.h"
#include "tavro_escape.h"
#include "tavro_service.h"

#include <cstdio>
#include <cstring>

void tavro_sess_open(tavro_sess *sess, const tavro_io *io, const tavro_cfg *cfg) {
  *sess = tavro_sess{};
  sess->io = io;
  sess->cfg = cfg;
}

void tavro_sess_open_bytes(tavro_sess *sess, const tavro_transport *t, const tavro_cfg *cfg) {
  *sess = tavro_sess{};
  sess->bytes = t;
  sess->cfg = cfg;
}

void tavro_sess_close(tavro_sess *sess) {
  *sess = tavro_sess{};
}

// The root, the endpoint path, then agent and apikey. A byte transport
// carries the key in a header instead, so its URLs hold no apikey; nor does
// a request without the key (with_key false: a public endpoint). The
// settings' APIRoot, when given, stands for the service's origin in every
// root (the version segment kept).
static int url_start(tavro_buf *url, const tavro_sess *sess, const char *root, const char *path,
                     bool with_key = true) {
  const char *client = sess->cfg && sess->cfg->client ? sess->cfg->client : TAVRO_DEFAULT_AGENT;
  const char *key = sess->cfg ? sess->cfg->api_key : nullptr;
  const char *api_root = sess->cfg ? sess->cfg->api_root : nullptr;
  constexpr size_t kOrigin = sizeof TAVRO_API_ORIGIN - 1;
  if (api_root && std::strncmp(root, TAVRO_API_ORIGIN, kOrigin) == 0) {
    if (tavro_buf_adds(url, api_root)) return -1;
    root += kOrigin;
  }
  if (tavro_buf_adds(url, root) || tavro_buf_adds(url, path) ||
      tavro_buf_query(url, "agent", client) ||
      (!sess->bytes && with_key && tavro_buf_query(url, "apikey", key)))
    return -1;
  return 0;
}

// What one exchange sends, whichever table carries it.
namespace {
enum class Kind {
  get,       // a GET of a service URL
  fetch,     // a GET of the host's web link: no key goes with it
  form,      // a form POST to the service; body is the form
  torrent,   // a torrent file's upload to the service; body is the file
  open,      // a GET of a public endpoint of the service: no key goes with it
  open_form, // a form POST to a public endpoint: no key goes with it
};
} // namespace

static constexpr const char kBearer[] = "Authorization: Bearer ";

// One exchange on the session's transport. The text table takes the body up
// to its first NUL byte; the byte transport takes body_len bytes, and the
// key in a header on every request to the service. 0, or -1 with the
// message written.
static int exchange(const tavro_sess *sess, Kind kind, const char *url, const char *body,
                    size_t body_len, tavro_resp *resp, char *err, size_t err_size) {
  if (!sess->bytes) {
    switch (kind) {
    case Kind::get:
    case Kind::fetch:
    case Kind::open:
      return tavro_io_get_or_upload(sess->io, url, nullptr, resp, err, err_size);
    case Kind::form:
    case Kind::open_form:
      return tavro_io_post_form(sess->io, url, TAVRO_FORM_TYPE, body, resp, err, err_size);
    case Kind::torrent:
      return tavro_io_get_or_upload(sess->io, url, body, resp, err, err_size);
    }
  }
  tavro::Text auth;
  const char *key = sess->cfg ? sess->cfg->api_key : nullptr;
  if (kind != Kind::fetch && kind != Kind::open && kind != Kind::open_form && key) {
    size_t n = std::strlen(key);
    auth.reset(static_cast<char *>(tavro_malloc(sizeof kBearer + n)));
    if (!auth.get()) {
      *resp = tavro_resp{};
      return tavro_fail(err, err_size, -1, kOutOfMemory);
    }
    std::memcpy(auth.get(), kBearer, sizeof kBearer - 1);
    std::memcpy(auth.get() + sizeof kBearer - 1, key, n + 1);
  }
  const char *headers[2] = {auth.get(), nullptr};
  tavro_http_request req{};
  req.url = url;
  req.headers = headers;
  if (kind == Kind::get || kind == Kind::fetch || kind == Kind::open) {
    req.method = "GET";
  } else {
    req.method = "POST";
    req.body = body_len ? body : nullptr;
    req.body_len = body_len;
    req.content_type = kind == Kind::torrent ? TAVRO_TORRENT_TYPE : TAVRO_FORM_TYPE;
    if (kind == Kind::torrent) {
      req.file_field = tavro_endpoint_of(tavro_ep::magnet_upload_file).param;
      req.file_name = TAVRO_UPLOAD_NAME;
    }
  }
  int rc = tavro_transport_send(sess->bytes, &req, resp, err, err_size);
  // The header held the key: nothing of it stays behind in freed memory.
  if (auth.get()) {
    volatile char *p = auth.get();
    for (size_t i = 0; p[i]; ++i) p[i] = 0;
  }
  return rc;
}

int tavro_sess_status_ok(const tavro_sess *sess, tavro::Resp &resp, const char *what, char *err,
                         size_t err_size) {
  int code = tavro_map_status(resp->status);
  if (!code) return TAVRO_OK;
  long status = resp->status;
  tavro_resp_free(resp.get());
  // (A checked root holds no user-info or query: nothing of it to redact.)
  if (const char *api_root = sess->cfg ? sess->cfg->api_root : nullptr)
    return tavro_fail(err, err_size, code, "%s answered HTTP %ld (%s)", what, status, api_root);
  return tavro_fail(err, err_size, code, "%s answered HTTP %ld", what, status);
}

const char *tavro_id_decimal(char (&area)[24], int64_t id) {
  std::snprintf(area, sizeof area, "%lld", (long long)id);
  return area;
}

using tavro::Request;
using tavro::send_ok;

int tavro::send(const tavro_sess *sess, const Request &req, tavro::Resp &resp, char *err,
                size_t err_size) {
  const tavro_endpoint &ep = tavro_endpoint_of(req.ep);
  bool key = ep.with_key && sess->cfg && sess->cfg->api_key;
  bool post = ep.method == tavro_method::post;
  tavro::Buf url, form;
  auto field = post ? tavro_buf_form : tavro_buf_query;
  tavro_buf *fields = post ? form.get() : url.get();
  if (url_start(url.get(), sess, ep.root, ep.path, key) ||
      (ep.param && req.value && field(fields, ep.param, req.value)) ||
      (ep.param2 && req.value2 && field(fields, ep.param2, req.value2)))
    return tavro_fail(err, err_size, TAVRO_E_FAILED, kOutOfMemory);
  Kind kind = post ? (key ? Kind::form : Kind::open_form) : (key ? Kind::get : Kind::open);
  if (exchange(sess, kind, url.c_str(), post ? form.c_str() : nullptr,
               post ? (size_t)form.size() : 0, resp.get(), err, err_size))
    return TAVRO_E_TRANSPORT;
  return TAVRO_OK;
}

// The same, accepting only a 2xx status.
int tavro::send_ok(const tavro_sess *sess, const Request &req, tavro::Resp &resp, char *err,
                   size_t err_size) {
  if (int code = tavro::send(sess, req, resp, err, err_size)) return code;
  return tavro_sess_status_ok(sess, resp, tavro_ep_name(req.ep), err, err_size);
}

// The request, then the answer's envelope, parsed where the exchange put
// the body: no further copy of it is made.
int tavro::ask(const tavro_sess *sess, const Request &req, Answer &a, char *err, size_t err_size) {
  if (int code = send_ok(sess, req, a.resp, err, err_size)) return code;
  return tavro_parse_envelope_in_place(a.resp->body, a.resp->body_len, a.doc.out(), &a.data, err,
                                       err_size, sess->verification);
}

int tavro_sess_request(const tavro_sess *sess, const tavro::Request &req, tavro_resp *resp,
                       char *err, size_t err_size) {
  *resp = tavro_resp{};
  tavro::Resp answer;
  if (int code = send_ok(sess, req, answer, err, err_size)) return code;
  // Handed over as it stands.
  *resp = *answer.get();
  *answer.get() = tavro_resp{};
  return TAVRO_OK;
}

int tavro_sess_fetch(const tavro_sess *sess, const char *url, tavro::Resp &resp, char *err,
                     size_t err_size) {
  return exchange(sess, Kind::fetch, url, nullptr, 0, resp.get(), err, err_size) ? TAVRO_E_TRANSPORT
                                                                                 : TAVRO_OK;
}

int tavro_sess_upload(const tavro_sess *sess, const char *body, size_t body_len, tavro::Resp &resp,
                      char *err, size_t err_size) {
  const tavro_endpoint &ep = tavro_endpoint_of(tavro_ep::magnet_upload_file);
  int rc;
  {
    tavro::Buf url;
    if (url_start(url.get(), sess, ep.root, ep.path))
      return tavro_fail(err, err_size, TAVRO_E_FAILED, kOutOfMemory);
    rc = exchange(sess, Kind::torrent, url.c_str(), body, body_len, resp.get(), err, err_size);
  }
  return rc ? TAVRO_E_TRANSPORT : TAVRO_OK;
}
