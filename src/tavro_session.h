// SPDX-License-Identifier: MIT
// One call's session with the service: the transport and settings it
// borrows, the URLs of the endpoint table (the settings' APIRoot standing
// for the service's origin, agent and key in the query of the text table or
// the key in a header of the byte transport), and one request with its
// answer. What the answers mean is the operations'.
#pragma once

#include "tavro.h"
#include "tavro_http.h"
#include "tavro_input.h"
#include "tavro_service.h"
#include "tavro_text.h"

#include <cstddef>
#include <cstdint>

// The transport and settings of one call; all borrowed. Exactly one of io
// (a text table) and bytes (a byte transport) is set. room is the caller's
// buffer (null when there is none): a listing is written there while it
// fits (tavro_buf_lend), and moves to the heap when it grows past it.
// verification, when set, is where a service error's approval token (an
// AUTH_BLOCKED answer's "token") is put, a heap text replacing what the
// slot held; the frame owns it.
struct tavro_sess {
  const tavro_io *io;
  const tavro_cfg *cfg;
  const tavro_transport *bytes;
  char *room;
  uint64_t room_cap;
  char **verification;
};

void tavro_sess_open(tavro_sess *sess, const tavro_io *io, const tavro_cfg *cfg);
void tavro_sess_open_bytes(tavro_sess *sess, const tavro_transport *t, const tavro_cfg *cfg);
void tavro_sess_close(tavro_sess *sess);

namespace tavro {

// One request to the service: an endpoint (tavro_service.h) and the values
// of its fields, value for its param and value2 for its param2 (a null
// value leaves the field out). The URL carries agent and, when the endpoint
// takes the key and the settings hold one, apikey (a byte transport carries
// the key in a header instead).
struct Request {
  tavro_ep ep;
  const char *value = nullptr;
  const char *value2 = nullptr;
};

// An answer read in place: the exchange's copy of the body and the document
// parsed inside it, whose values refer into that copy; the document goes
// first. data points at the envelope's payload.
struct Answer {
  tavro::Resp resp;
  tavro::Doc doc;
  yyjson_val *data = nullptr;

  // Gives back the document and the copy before the next request.
  void release() {
    doc.reset();
    tavro_resp_free(resp.get());
    data = nullptr;
  }
};

// Sends the request by its endpoint's method: the fields in the form of a
// POST or in the query of a GET, the key with it when the endpoint takes it
// and the settings hold one. On success the response is in resp, whatever
// its status; otherwise the message is written and the code returned.
int send(const tavro_sess *sess, const Request &req, tavro::Resp &resp, char *err, size_t err_size);
// The same, accepting only a 2xx status
// (resp then holds the answer); otherwise the message is written and the
// code returned.
int send_ok(const tavro_sess *sess, const Request &req, tavro::Resp &resp, char *err,
            size_t err_size);
// The request, then the answer's envelope, parsed where the exchange put
// the body.
int ask(const tavro_sess *sess, const Request &req, Answer &a, char *err, size_t err_size);

} // namespace tavro

// Accepts only a 2xx status; otherwise the response is released and the
// message written. what names the request ("magnet/files"); an APIRoot in
// use is named after it.
int tavro_sess_status_ok(const tavro_sess *sess, tavro::Resp &resp, const char *what, char *err,
                         size_t err_size);
// One request of the sign-in flows (tavro_signin), sent as every other
// (tavro::send_ok): on TAVRO_OK resp holds the answer of a 2xx status,
// handed over; otherwise the message is written and resp is empty.
int tavro_sess_request(const tavro_sess *sess, const tavro::Request &req, tavro_resp *resp,
                       char *err, size_t err_size);
// A GET of the host's web link, without the key: TAVRO_OK with the answer in
// resp whatever its status, or TAVRO_E_TRANSPORT with the message written.
int tavro_sess_fetch(const tavro_sess *sess, const char *url, tavro::Resp &resp, char *err,
                     size_t err_size);
// A torrent file's upload (body_len bytes) to the service, as the multipart
// part TAVRO_UPLOAD_FIELD: as tavro_sess_fetch.
int tavro_sess_upload(const tavro_sess *sess, const char *body, size_t body_len, tavro::Resp &resp,
                      char *err, size_t err_size);
// A magnet id in decimal, in area.
const char *tavro_id_decimal(char (&area)[24], int64_t id);
