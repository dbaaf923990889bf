/* SPDX-License-Identifier: MIT */
/*
 * tavro: an AllDebrid account handler for media player hosts.
 * Copyright (c) 2026 the tavro authors; MIT licence (LICENSE).
 *
 * Versions
 * --------
 * tavro_version.h gives TAVRO_VERSION_MAJOR, _MINOR, _PATCH and _STRING,
 * which tavro_version() returns. The version follows semantic versioning
 * of this C ABI: a release that adds exports, result codes, settings or
 * record members raises the minor version; one that removes or changes any
 * of them raises the major version, and the shared library's SONAME
 * (libtavro.so.<major>) follows the major version. A host built against
 * 1.x runs with any later 1.y. NEWS.md says what each release added.
 *
 * The model, in brief
 * -------------------
 * - The library opens no network connection. Every HTTP request goes through
 *   a transport that the host installs: a text table (tavro_io, installed
 *   with tavro_set_io) or a byte transport (tavro_transport, installed with
 *   tavro_set_transport: bodies with lengths, the API key in a header), or
 *   through the built-in fake transport selected with tavro_use_fake. Until
 *   one of them is selected, every operation with valid settings answers
 *   TAVRO_E_TRANSPORT with the message "no transport".
 * - Nothing needs initialising and nothing is torn down: all process-wide
 *   state is zero when the library is loaded. The library starts no threads
 *   and keeps no timers; what each thread keeps between calls is listed
 *   under "Memory a thread keeps" below.
 * - Every call returns once its requests are answered, with one exception
 *   that blocks: streaming a link the service takes time to prepare polls
 *   for it inside the call, for at most the settings' DelayedWait seconds
 *   (60 unless the settings say otherwise; see tavro_stream_url). Call it
 *   from a thread that may wait.
 * - The operations are the eight exports tavro_validate, tavro_list,
 *   tavro_stream_url, tavro_download, tavro_change, tavro_pin_start,
 *   tavro_pin_check and tavro_verify, and the handler record's four. Each
 *   takes the account settings as a JSON text, at most one argument and a
 *   caller-owned output buffer (out, out_len: capacity in bytes, the
 *   terminating NUL included). It returns a result code (0 or a negative
 *   TAVRO_E_* value) and writes a JSON document into out: the result on
 *   success, or the error document {"error":"<message>"} on failure.
 *   "What a call leaves behind" below says exactly what out and the
 *   per-thread copies hold after each outcome; "Every operation" (under
 *   Operations) lists the result codes all of them share.
 * - Each thread also keeps a copy of its last result and its last error
 *   message (tavro_result_json, tavro_last_error). Only an operation
 *   replaces them; a copy stays valid until the next operation ends on the
 *   same thread, so it may be that operation's argument.
 * - Ownership: the host owns everything it passes in; the library owns every
 *   text that an export returns (constants or per-thread copies). The host
 *   never frees a text returned by the library.
 * - Threads: every export may be called from any thread, concurrently. The
 *   host's transport functions are then called concurrently too, each on
 *   the thread whose operation sends the request, before that operation
 *   returns. Every operation copies the selected table when it starts, so a
 *   selection (tavro_set_io, tavro_set_transport, tavro_use_fake, NULL) may
 *   change at any time and applies to the calls that start after it; the
 *   ctx a replaced table names must stay usable until the calls using it
 *   return.
 * - The API key never leaves the library in clear: a key longer than 3
 *   characters is masked with '*' inside every error message (as it is,
 *   percent-encoded, or cut short at the message's end; a key of 3
 *   characters or fewer is left as it is), and every URL quoted in a
 *   message has its user-info and apikey values redacted. The one place a
 *   key appears is the result of tavro_pin_check or tavro_verify that hands
 *   out a new one (see "Signing in"); the per-thread copy of such a result
 *   is wiped, not only freed, when it is replaced or released.
 * - A failure the service reports carries its message without HTML tags.
 *   When the service blocks the key from a new place (AUTH_BLOCKED), the
 *   error document holds a second member, the approval token for
 *   tavro_verify: {"error":"<message>","verification":"<token>"}.
 *
 * What a call leaves behind
 * -------------------------
 * A text fits when its length plus its NUL is at most out_len; a call has
 * no buffer when out is NULL or out_len <= 0. After an operation:
 *
 *   outcome                 returns          out                 result copy  error copy
 *   success, fits           TAVRO_OK         the result          the result   ""
 *   success, does not fit   TAVRO_E_BUFFER   out[0] is NUL       the result   (1)
 *   success, no buffer      TAVRO_OK (2)     not written         the result   ""
 *   failure, document fits  its code         the error document  ""           the message
 *   failure, does not fit   its code         out[0] is NUL       ""           the message
 *   failure, no buffer      its code         not written         ""           the message
 *
 *   (1) "output buffer too small". The result copy is the whole result,
 *       also when it holds a key (tavro_pin_check, tavro_verify).
 *   (2) TAVRO_E_BUFFER, with the error copy (1), from the handler record's
 *       operations, and from an export when memory for the result copy
 *       runs out.
 *
 * A failure never becomes TAVRO_E_BUFFER. Beyond the rows above:
 * - A listing (tavro_list of a folder other than the root) is written into
 *   out as it is made. One that outgrows out, or fails on the way, first
 *   sets every byte it had written there back to zero; then its row
 *   applies. Nothing else is written into out but what the rows name.
 * - The message is at most 767 bytes (a longer one is cut), the key
 *   masked; it quotes the host's texts as they are given, so it may hold a
 *   line break. The error document writes it as a JSON string. When memory
 *   runs out for the error document itself, out is not written.
 * - A copy that memory runs out for reads "", and the code returned stays
 *   as the row says (but for the no-buffer export of (2)).
 *
 * Memory a thread keeps
 * ---------------------
 * Between calls, each thread that called the library holds:
 * - its result copy and its error copy: the last result whole, however
 *   large, and one message of at most 767 bytes;
 * - its kept blocks: the blocks of the answers its operations received and
 *   of the JSON documents parsed from them, kept so that repeating a large
 *   listing maps no fresh pages. At most 6 blocks and 64 MiB together per
 *   thread (the library's limit; this header defines no macro for it); a
 *   larger block is released at once, and a large result copied out of
 *   out may release the kept blocks before its copy is made;
 * - a few KiB more: tavro_redact's 2 KiB buffer, the text tavro_fake_last_body
 *   or tavro_fake_last_url returned last, and the generator of fresh IDs
 *   (tavro_validate).
 * No export releases them earlier: they are released when the thread exits,
 * however it was started (on Windows, also when tavro.dll is unloaded). A
 * host with a pool of N threads that list large folders may thus hold up to
 * N times (64 MiB + its largest result) between calls; a thread that never
 * calls an operation holds none of these blocks. The fake transport's store
 * is process-wide instead, held until tavro_fake_reset.
 */
#ifndef TAVRO_H
#define TAVRO_H

#include <stddef.h>
#include <stdint.h>

#include "tavro_version.h" /* TAVRO_VERSION_MAJOR, _MINOR, _PATCH, _STRING */

#if defined(_WIN32)
#if defined(TAVRO_BUILDING)
#define TAVRO_API __declspec(dllexport)
#else
#define TAVRO_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TAVRO_API __attribute__((visibility("default")))
#else
#define TAVRO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------ */

/* Every result code once, as X(value, name, meaning), from 0 down: for
 * hosts and tools that print or map them, for instance
 *   #define CASE(value, name, meaning) case name: return #name;  */
#define TAVRO_RESULT_CODES(X)                                                                      \
  X(0, TAVRO_OK, "done")                                                                           \
  X(-1, TAVRO_E_AUTH, "HTTP 401/403, service AUTH_* errors")                                       \
  X(-2, TAVRO_E_NOT_FOUND, "HTTP 404, invalid link or magnet, unknown folder")                     \
  X(-3, TAVRO_E_LIMIT, "HTTP 429, premium-only content, account limits")                           \
  X(-4, TAVRO_E_TRANSPORT, "no transport, failed exchange, HTTP 5xx")                              \
  X(-5, TAVRO_E_FAILED, "unexpected answer, other errors, out of memory")                          \
  X(-6, TAVRO_E_UNAVAILABLE, "the built-in network transport is absent")                           \
  X(-7, TAVRO_E_WRITES_OFF, "a download while writes are not allowed")                             \
  X(-8, TAVRO_E_ARG, "bad settings, entry, request or arguments")                                  \
  X(-9, TAVRO_E_BUFFER, "result does not fit; fake store out of memory")

/* The same codes as macros, for #if and for hosts built against 1.0; their
 * meanings are the table's. Wherever the header is compiled as C11 or C++11
 * and later, each macro is checked against its row. */
#define TAVRO_OK 0
#define TAVRO_E_AUTH (-1)
#define TAVRO_E_NOT_FOUND (-2)
#define TAVRO_E_LIMIT (-3)
#define TAVRO_E_TRANSPORT (-4)
#define TAVRO_E_FAILED (-5)
#define TAVRO_E_UNAVAILABLE (-6)
#define TAVRO_E_WRITES_OFF (-7)
#define TAVRO_E_ARG (-8)
#define TAVRO_E_BUFFER (-9)

#if defined(__cplusplus) && __cplusplus >= 201103L
#define TAVRO_CODE_CHECK_(value, name, meaning)                                                    \
  static_assert((value) == (name) && sizeof(meaning) > 1, #name " is " #value);
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TAVRO_CODE_CHECK_(value, name, meaning)                                                    \
  _Static_assert((value) == (name) && sizeof(meaning) > 1, #name " is " #value);
#endif
#ifdef TAVRO_CODE_CHECK_
TAVRO_RESULT_CODES(TAVRO_CODE_CHECK_)
#undef TAVRO_CODE_CHECK_
#endif

/* ---- Transport --------------------------------------------------------- */

/*
 * The transport table a host implements. The library calls:
 *
 *   get(ctx, url, &body, &status, &error)
 *   post(ctx, url, body, content_type, &body, &status, &error)
 *
 * Both return 0 when the exchange completed (whatever the HTTP status) and
 * hand back a NUL-terminated body and the HTTP status; any other return value
 * is a failure, optionally with a NUL-terminated error text (its first line
 * is quoted in the message). A return of 0 without a body is a failure as
 * well ("transport failure"). Every string handed back is released by the
 * library exactly once, before the call returns, through free(ctx, string),
 * or through the C library's free() when the free field is NULL. (On
 * Windows that is the C runtime of tavro.dll, msvcrt.dll when it is built
 * with MinGW-w64, not necessarily the host's: a Windows host sets free.)
 *
 * The url, body and content type passed in are valid only during the call.
 * Bodies are text: a body ends at its first NUL byte. get and post are
 * required; the functions may be called from several threads at once.
 *
 * What the library sends. Every URL carries agent=<client> and
 * apikey=<key> in its query (but those of the public sign-in endpoints,
 * which carry no apikey, and tavro_verify's without a key in the settings;
 * see "Signing in"). The account check and the two folders of links are
 * GETs:
 *   check the account       <root>/user
 *   saved links             <root>/user/links
 *   recent-links history    <root>/user/history
 * every other request to the service is a POST with the content type
 * "application/x-www-form-urlencoded" whose endpoint parameters travel in
 * the form body (key=value joined by '&', each value percent-encoded):
 *   magnets of the account  https://api.alldebrid.com/v4.1/magnet/status, body ""
 *   state of magnet N       https://api.alldebrid.com/v4.1/magnet/status  id=N
 *   files of magnet N       <root>/magnet/files     id[]=N
 *   unlock a link           <root>/link/unlock      link=<link>
 *   one of its qualities    <root>/link/streaming   id=<unlock id>&stream=<stream id>
 *   poll a delayed link     <root>/link/delayed     id=<delayed id>
 *   add a magnet            <root>/magnet/upload    magnets[]=<magnet>
 *   delete magnet N         <root>/magnet/delete    id=N
 *   restart magnet N        <root>/magnet/restart   id=N
 *   save a link             <root>/user/links/save    links[]=<link>
 *   delete a saved link     <root>/user/links/delete  links[]=<link>
 * where <root> is tavro_base_url() ("https://api.alldebrid.com" in these
 * URLs is the settings' APIRoot when they give one). A torrent file is uploaded to
 * <root>/magnet/upload/file with the content type
 * "multipart/form-data; boundary=tavrotorrent" and the raw torrent bytes as
 * the body; framing them as the multipart file part "files[0]" is the
 * transport's business. A web link given to tavro_download is fetched with
 * GET, as it is, and a second time when the first answer is no magnet (see
 * tavro_download). Because a body here ends at its first NUL byte, a fetched
 * torrent that does not hold one complete bencoded dictionary (it was cut
 * at a NUL) is refused with TAVRO_E_FAILED instead of being uploaded.
 */
typedef struct tavro_io {
  void *ctx;
  int (*get)(void *ctx, const char *url, char **body, int32_t *status, char **error);
  int (*post)(void *ctx, const char *url, const char *body, const char *content_type,
              char **out_body, int32_t *status, char **error);
  void (*free)(void *ctx, void *text);
} tavro_io;

/*
 * Selects the host's text table for the operation exports that start after
 * the call (see "Threads" in the model). The four fields are copied, so the
 * table need not outlive the call; ctx and free may be NULL.
 * io: NULL returns to "no transport", whatever was selected.
 * Returns: 0; TAVRO_E_ARG, the selection unchanged, for a table whose get
 * or post is NULL.
 */
TAVRO_API int tavro_set_io(const tavro_io *io);

/* ---- Byte transport ---------------------------------------------------- */

/*
 * A second transport interface, beside tavro_io: requests and answers carry
 * explicit lengths, so bodies are bytes (a torrent with NUL bytes is
 * uploaded whole), and the API key travels in a header instead of the URL.
 * The host implements one function, send, and installs the table with
 * tavro_set_transport.
 *
 * With this transport selected:
 * - every request to the service carries the header line
 *   "Authorization: Bearer <key>" (but those of the public sign-in
 *   endpoints, and tavro_verify's without a key, which carry no header),
 *   and no URL carries apikey= (agent= stays in the query); endpoints,
 *   methods, form bodies, messages and codes are those listed for tavro_io
 *   above;
 * - a torrent file is uploaded byte for byte as one multipart file part:
 *   method "POST", content_type "application/x-bittorrent" (the part's
 *   type), body/body_len the torrent, file_field "files[0]" and file_name
 *   "upload.torrent"; the transport frames the multipart/form-data body
 *   with a boundary of its own;
 * - a web link given to tavro_download is fetched once (GET, no headers);
 *   an answer whose body begins with "magnet:?", or a redirect (3xx) that
 *   the transport did not follow whose Location begins with "magnet:?", is
 *   that magnet;
 * - answers are read to their body_len, NUL bytes included.
 *
 * Sizes. The first member of each of the three records is its size in
 * bytes, so that the records can grow without a new export. The host sets
 * tavro_transport.size to sizeof(tavro_transport) of the header it was
 * built with; the library sets the size of every request and response it
 * passes to send, and the host reads and writes only the members that lie
 * within it.
 *
 * Ownership and threads, as for tavro_io: the request and everything it
 * points to are valid only during send. Every non-NULL text that send
 * hands back in the response (body, location, error), on success or on
 * failure, is released by the library exactly once, before the operation
 * returns, through free(ctx, text), or the C library's free() when free is
 * NULL. send may be called from several threads at once. Do not release
 * the table's ctx while operations that use it are in flight (replacing the
 * selection is safe: see "Threads" in the model).
 */

/* One request. headers is a NULL-terminated list of header lines
 * ("Name: value", no line end); never NULL, possibly empty. content_type is
 * NULL for a request without a body. file_field is NULL unless the request
 * is a multipart file upload (see above). */
typedef struct tavro_http_request {
  size_t size;
  const char *method; /* "GET" or "POST" */
  const char *url;
  const char *const *headers;
  const char *content_type;
  const void *body; /* body_len bytes; NULL when body_len is 0 */
  size_t body_len;
  const char *file_field;
  const char *file_name;
} tavro_http_request;

/* One answer, zero-filled by the library (but for size) before send is
 * called. On success (send returns 0) status is the HTTP status and body
 * holds body_len bytes (NULL for an empty body); location is the Location
 * header of a redirect the transport chose not to follow, or NULL. On
 * failure (send returns anything else) error may hold a NUL-terminated text,
 * whose first line is quoted in the message. */
typedef struct tavro_http_response {
  size_t size;
  int32_t status;
  char *body;
  size_t body_len;
  char *location;
  char *error;
} tavro_http_response;

typedef struct tavro_transport {
  size_t size; /* sizeof(tavro_transport) */
  void *ctx;
  int (*send)(void *ctx, const tavro_http_request *request, tavro_http_response *response);
  void (*free)(void *ctx, void *text);
} tavro_transport;

/*
 * Selects the host's byte transport for the operation exports that start
 * after the call. The table is copied (up to its size; a larger table from
 * a newer header is taken), so it need not outlive the call; ctx and free
 * may be NULL.
 * transport: NULL returns to "no transport", whatever was selected.
 * Returns: 0; TAVRO_E_ARG, the selection unchanged, for a table whose size
 * is smaller than that of the members up to free, or whose send is NULL.
 *
 * Only one transport is selected at a time, and the last selection wins:
 * tavro_set_transport(table) replaces a tavro_io table or the fake;
 * tavro_set_io(table), tavro_set_io(NULL) and tavro_use_fake replace a byte
 * transport (tavro_set_io(NULL) and tavro_set_transport(NULL) both leave
 * no transport). The handler record's operations use the tavro_io they are
 * given, never the selection.
 */
TAVRO_API int tavro_set_transport(const tavro_transport *transport);

/* Selects the built-in network transport. The library brings none (every
 * request goes through the host's transport or the fake), so it changes
 * nothing. Kept for hosts written against the first interface.
 * Returns: always TAVRO_E_UNAVAILABLE. */
TAVRO_API int tavro_use_curl(void);

/* Selects the built-in fake transport (see "Fake transport" below) for the
 * operation exports that start after the call, replacing a text table or a
 * byte transport. Returns: always 0. */
TAVRO_API int tavro_use_fake(void);

/* Allows (on != 0) or refuses (on == 0) writes to the account, that is
 * tavro_download and tavro_change, for the whole process: each of them
 * reads the switch once, after the settings and the transport check.
 * Refused at load; the handler record's download obeys it too.
 * Returns: always 0. */
TAVRO_API int tavro_allow_writes(int on);

/* ---- Operations -------------------------------------------------------- */

/*
 * Settings: a JSON object (at most 1 MiB) with "APIKey" (or "ClientSecret"),
 * and optionally "CustomName" (or "ClientId"), "ID", "RuntimeType" (which,
 * when given and not empty, must be exactly "ALLDEBRID") and "APIRoot".
 * The key, the client and the ID are read trimmed of blanks (a JSON integer
 * or true/false stands for its digits or word); a blank one counts as not
 * given, so a blank "APIKey" leaves "ClientSecret" to be read. Other
 * members are ignored. The client is sent as agent=<client>,
 * "quorvelindash" when the settings name none.
 *
 * "APIRoot" (since 1.1) sends every request of the call to a server of the
 * host's choosing, a test server for instance, instead of the service: it
 * replaces "https://api.alldebrid.com" in every request URL, and the
 * version paths follow it. With "APIRoot":"https://test.example/api" the
 * account check goes to https://test.example/api/v4/user and the account's
 * magnets to https://test.example/api/v4.1/magnet/status. It is an absolute
 * https:// URL (host, optional port, optional path; a trailing '/' is
 * dropped), or an http:// one whose host is loopback: 127.0.0.0/8 written
 * as four decimal numbers, "localhost" or "[::1]" (a look-alike such as
 * "127.0.0.1.example.com" or "localhost@example.com" is not). A root with
 * an '@' (user-info), a query, a fragment, a backslash, a blank, a control
 * character or a byte outside ASCII, any other scheme or host, a non-string
 * value, or more than 1024 bytes is TAVRO_E_ARG before any request, so the
 * key is never sent to it. Absent, null or blank: the service itself. Web
 * links given to tavro_download are fetched as they are. A status message
 * of a call on another root names it: "magnet/files answered HTTP 500
 * (http://127.0.0.1:8080)"; tavro_base_url() is unchanged.
 *
 * Two numbers of tavro_stream_url, each a JSON integer or a string of
 * decimal digits (null or a blank string counts as not given):
 *   "MaxQuality"   the highest quality (a video height, such as 720) chosen
 *                  among a video's several qualities; a positive integer;
 *                  none means no cap;
 *   "DelayedWait"  the seconds a stream waits for a link the service takes
 *                  time to prepare; an integer from 0 to 600, default 60.
 * Every operation checks them, not only tavro_stream_url.
 *
 * Every operation
 * ---------------
 * Each operation does these steps in order, and the first that fails ends
 * the call:
 *   1. the settings: TAVRO_E_ARG for NULL ("settings are NULL"), more than
 *      1 MiB ("settings are larger than 1 MiB"), no JSON object ("settings
 *      are not a JSON object"), another RuntimeType (RuntimeType is "X",
 *      this handler is "ALLDEBRID"), a bad MaxQuality ("MaxQuality is not a
 *      positive integer") or DelayedWait ("DelayedWait is not a number of
 *      seconds from 0 to 600"), a bad APIRoot (the message names the rule
 *      it breaks), and, but for the three sign-in exports, no key ("APIKey
 *      is empty");
 *   2. the transport: TAVRO_E_TRANSPORT "no transport" when none is
 *      selected (or the handler record's io is NULL);
 *   3. its argument, as each operation says (tavro_download and
 *      tavro_change check the writes switch first): a refused argument is
 *      sent nowhere;
 *   4. its requests. Each request can fail with
 *      TAVRO_E_TRANSPORT  the transport failed the exchange ("POST <URL>:
 *                         <first line of its error text>", or "...:
 *                         transport failure" when it gave none; the URL
 *                         redacted), the request URL would be longer than
 *                         8 KiB ("request URL longer than 8 KiB"), or
 *                         memory ran out for the exchange ("out of memory");
 *      a status           an answer that is not 2xx, "<endpoint> answered
 *                         HTTP <status>": TAVRO_E_AUTH for 401 and 403,
 *                         TAVRO_E_NOT_FOUND for 404, TAVRO_E_LIMIT for 429,
 *                         TAVRO_E_TRANSPORT for 500 to 599, TAVRO_E_FAILED
 *                         for any other; its body is not read;
 *      TAVRO_E_FAILED     a 2xx answer that is not the service's envelope:
 *                         "empty response body", "response is not a JSON
 *                         object", "response has no status field", "success
 *                         response has no data";
 *      the service's code an error answer, or an item holding an "error"
 *                         inside a success answer: "AllDebrid error <CODE>:
 *                         <message>", with CODE mapped as below;
 *      and each operation names the answers it cannot read (TAVRO_E_FAILED).
 * Memory running out elsewhere is TAVRO_E_FAILED ("out of memory"), but
 * not while a JSON text of the host is read: there it shows as that text
 * being refused.
 * TAVRO_E_BUFFER comes only from delivering the result ("What a call leaves
 * behind"). The service's codes map so:
 *   TAVRO_E_AUTH       AUTH_* (but AUTH_MAX_TOKENS), NO_SERVER, PIN_EXPIRED,
 *                      PIN_INVALID
 *   TAVRO_E_NOT_FOUND  MAGNET_INVALID*, LINK_HOST_NOT_SUPPORTED,
 *                      LINK_NOT_SUPPORTED, BAD_LINK, LINK_DOWN,
 *                      MAGNET_LINKS_REMOVED, STREAM_INVALID_GEN_ID,
 *                      STREAM_INVALID_STREAM_ID, DELAYED_INVALID_ID
 *   TAVRO_E_LIMIT      AUTH_MAX_TOKENS, MAGNET_MUST_BE_PREMIUM*,
 *                      MUST_BE_PREMIUM, FREE_ACCOUNT_LIMIT_REACHED,
 *                      FREE_TRIAL_LIMIT_REACHED, LINK_HOST_LIMIT_REACHED,
 *                      LINK_TOO_MANY_DOWNLOADS, MAGNET_TOO_MANY_ACTIVE,
 *                      MAGNET_TOO_MANY, MAGNET_TOO_LARGE,
 *                      MAGNET_MAGNET_TOO_BIG, INSUFFICIENT_BALANCE,
 *                      ALREADY_SENT
 *   TAVRO_E_TRANSPORT  MAINTENANCE, LINK_HOST_UNAVAILABLE,
 *                      LINK_TEMPORARY_UNAVAILABLE, LINK_HOST_FULL
 *   TAVRO_E_ARG        USER_LINK_MISSING, USER_LINK_INVALID
 *   TAVRO_E_FAILED     any other code, or none ("(no code)")
 * Below, "Returns" names what an operation adds to these, and "Leaves" what
 * it leaves besides the rows of "What a call leaves behind".
 */

/* Checks the account with one request, GET <root>/user.
 * Result: {"ClientId":"<client>","RuntimeType":"ALLDEBRID","ID":"<id>"}
 * with the settings' ID, or a fresh identifier (random, in the layout of a
 * UUID, another one each call) when the settings have none; then, each
 * only when the account answer holds it with that type, "User":"<username>"
 * (a non-empty string), "Premium":true|false (isPremium) and
 * "PremiumUntil":<n> (premiumUntil, an integer or a string of decimal
 * digits, written as an integer; 0 for an account that is not premium).
 * Any success answer of the service validates, whatever its data holds.
 * Returns: TAVRO_OK, or those of every operation (a key the service does
 * not know is TAVRO_E_AUTH, AUTH_BAD_APIKEY). It takes no argument.
 * Leaves: nothing beyond the rows. */
TAVRO_API int tavro_validate(const char *settings, char *out, int32_t out_len);

/* Lists a folder. Result: a JSON array of entries.
 * folder, case-sensitive:
 * - NULL or "" is the root, three folders, without a request (but the
 *   settings and a transport are still checked):
 *     [{"name":"torrents","path":"torrents","folder":true,"size":-1},
 *      {"name":"links","path":"links","folder":true,"size":-1},
 *      {"name":"history","path":"history","folder":true,"size":-1}]
 * - "torrents" (or "/torrents") lists the account's magnets as folders
 *   "m<id>" (one request; magnets without an integer id or a non-empty
 *   filename are left out, and an answer without a "magnets" array lists
 *   []); "torrents/m<id>", with only digits after the "m", lists that one
 *   magnet's entry alone (an array of one, the same bytes as in the whole
 *   listing; one request, cheap enough to poll).
 * - "m" and a digit lists the files of that magnet: the id is the digits
 *   as far as they go ("m12abc" is magnet 12; past 9223372036854775807 it
 *   stays there). Each file is an entry
 *     {"name":P,"path":P,"folder":false,"size":S,"locator":L,"id":P}
 *   with P its "/"-joined path (null when it has no name), S its size in
 *   bytes (-1 when unknown) and L its service link (null when it has none),
 *   which tavro_stream_url unlocks.
 * - "links" (or "/links") lists the links the account saved (GET
 *   <root>/user/links), "history" (or "/history") the links it unlocked
 *   lately (GET <root>/user/history; the service keeps that history only
 *   when the account turned it on, and for 3 days: an empty history is
 *   []). Each saved link is a file entry
 *     {"name":N,"path":N,"folder":false,"size":S,"locator":L,"id":L}
 *   with L the link, N its file name (the link itself when the service
 *   gives none) and S its size in bytes (-1 when the service gives no
 *   positive size); tavro_stream_url plays it. Items without a link are
 *   left out.
 * - any other folder is TAVRO_E_NOT_FOUND ("no such folder: <folder>"),
 *   without a request.
 *
 * A magnet's entry is
 *   {"name":N,"path":"m<id>","folder":true,"size":Z,"id":"m<id>",
 *    "locator":"m<id>","state":S,"status":T,"downloaded":D,"speed":V}
 * N is its filename and Z its size (-1 when the service does not say). S
 * is "processing" (the service's statusCode 0-3: queued, downloading,
 * compressing or moving, uploading), "ready" (4), "error" (5-15), or null
 * when the magnet has no integer statusCode or another value; T is the
 * service's status text ("Downloading") or null; D the bytes downloaded and
 * V the download speed in bytes a second, -1 when the service does not say.
 *
 * When the files answer of "m<id>" holds no file, or an error item, the
 * magnet's state is asked (one more request, only then): one still
 * processing fails with TAVRO_E_NOT_FOUND ("magnet 102 is not ready:
 * Downloading, 43 % of 587.4 MB at 18.9 MB/s, 7 seeders"), one that failed
 * with TAVRO_E_FAILED ("magnet 104 failed: File not available - no peer
 * (status 15)"); a ready magnet, or one of unknown state, without files
 * lists []. Otherwise the
 * error item stands (an unknown id is TAVRO_E_NOT_FOUND,
 * MAGNET_INVALID_ID), and so does a failure of the state's request after
 * no file at all.
 * Returns: TAVRO_OK, those of every operation, TAVRO_E_NOT_FOUND for an
 * unknown folder, a magnet not ready, or a "torrents/m<id>" the status
 * answer does not hold ("magnet/status has no magnet <id>"), and
 * TAVRO_E_FAILED for a magnet that failed or a tree of more than 65,536
 * files ("magnet tree larger than 65536 files").
 * Leaves: beyond the rows, zeros where a listing (all but the root) had
 * written into out before it outgrew out or failed. */
TAVRO_API int tavro_list(const char *settings, const char *folder, char *out, int32_t out_len);

/*
 * Unlocks the link of a listed entry into a direct URL.
 * entry: a JSON object whose first non-empty string of "locator", "link"
 * and "path" is the link (a file entry of tavro_list, or any object).
 * NULL, or a text that is not a JSON object, is TAVRO_E_ARG ("entry is not
 * a JSON object"); an object without such a string is TAVRO_E_NOT_FOUND
 * ("entry has no locator/link/path"); both before any request.
 * Result:
 *   {"url":"...","name":"..." or null,"size":<bytes or -1>}
 * and, only when a quality was chosen (below), ,"quality":Q after them, Q
 * the chosen stream's quality as the service gives it: an integer (a video
 * height, 720) or a string ("mp3").
 *
 * The service answers an unlock (POST <root>/link/unlock, link=<link>) in
 * one of three ways, and the call follows each to the link:
 * - the link at once: name and size are the unlock answer's;
 * - a video of several qualities (no link, a list of streams): the stream
 *   of the highest integer quality at most the settings' MaxQuality is
 *   chosen (when every one is above it, the lowest); a stream whose quality
 *   is a string (audio) only when none has an integer quality; of equal
 *   qualities the larger file, then the first. That stream is asked for
 *   (link/streaming), and its answer gives the link, its name and its size,
 *   or a link that takes time;
 * - a link that takes time (a delayed id): the call polls link/delayed at
 *   once, then every 5 seconds, and returns when the service gives the link
 *   (name and size are then those of the answer that gave the delayed id).
 *   The call blocks while it waits, for at most DelayedWait seconds: when
 *   the next poll would fall past them it fails with TAVRO_E_TRANSPORT and
 *   a message that the service is still preparing the link, quoting the
 *   service's estimate of the time left; with DelayedWait 0 it fails so at
 *   once, without polling. Calling again later starts anew. On the
 *   built-in fake transport the wait runs fifty times faster: the polls
 *   are counted 5 seconds apart against DelayedWait, and follow each other
 *   a tenth of a second apart.
 * Returns: TAVRO_OK; those of every operation; TAVRO_E_ARG and
 * TAVRO_E_NOT_FOUND for the entry (above); TAVRO_E_NOT_FOUND for a link
 * the service does not take, or a stream or delayed id it does not know
 * (STREAM_INVALID_GEN_ID, STREAM_INVALID_STREAM_ID, DELAYED_INVALID_ID);
 * TAVRO_E_TRANSPORT when DelayedWait runs out (above); TAVRO_E_FAILED when
 * the service fails to generate the link ("the service could not generate
 * the link") or an answer holds nothing to follow ("link/unlock returned
 * no link", "link/unlock returned streams without an id", "link/unlock
 * returned no stream it could choose", "link/streaming returned no link",
 * "link/delayed returned no link", "link/delayed returned no known
 * status").
 * Leaves: nothing beyond the rows.
 */
TAVRO_API int tavro_stream_url(const char *settings, const char *entry, char *out, int32_t out_len);

/*
 * Adds content to the account; refused with TAVRO_E_WRITES_OFF, before the
 * request is read and without a request, unless tavro_allow_writes(1) was
 * called.
 * request: a JSON object {"Link": magnet link, or web link answering with
 * a magnet link or a torrent file (at most 3 KiB), "FullSeason": true,
 * "Season": n, "Episode": n, "KeepInstantOnly": true}; all but Link may be
 * left out. NULL, or a text that is not a JSON object, is TAVRO_E_ARG
 * ("config is not a JSON object"); so are a missing or empty Link ("config
 * has no Link") and a longer one ("Link longer than 3 KiB").
 * A magnet link is added with POST <root>/magnet/upload. Any other link is
 * fetched with GET, its status not judged (through a text table a second
 * time when the first answer is no magnet, and only the second fetch's
 * failure is reported): an answer whose body, or whose unfollowed
 * redirect's Location (byte transport), begins with "magnet:?" is added as
 * that magnet (its first line), a torrent file is uploaded, anything else
 * is TAVRO_E_FAILED ("Link is not a magnet, a redirect-to-magnet or a
 * torrent file").
 * Result: the service's item for the new magnet, as compact JSON, when the
 * magnet is not ready (and, with "KeepInstantOnly":true, only after it was
 * deleted again), or, when the service holds the content already,
 *   {"InstantURL":"...","InstantName":...,"InstantSize":n,"Payload":{...}}
 * with Payload that item (InstantName null and InstantSize -1 when the
 * unlock answer does not say) and the URL unlocked from the magnet's largest
 * file of known size with a link, the first of equal sizes (with
 * "FullSeason":true and an Episode of 1 or more: the first file whose path
 * holds that Season and Episode; none such gives the item alone, the
 * magnet kept). A ready magnet whose files answer holds no file is handed
 * over as not ready, unless its state says it failed (TAVRO_E_FAILED) or
 * the files or state request fails (with its code).
 * Returns: TAVRO_OK; those of every operation; TAVRO_E_WRITES_OFF;
 * TAVRO_E_ARG for the request (above); TAVRO_E_FAILED for a link that is
 * none of the three, a torrent the text table cut at a NUL byte (see
 * tavro_io), an upload answer without a magnet id ("magnet/upload returned
 * no magnet id"), a ready magnet without a file that has a link ("ready
 * magnet has no usable links"), one whose state says it failed, or an
 * unlock answer without a link at once ("link/unlock returned no link": the
 * qualities and delayed links of tavro_stream_url are not followed here);
 * the service's own codes for a refused magnet (MAGNET_INVALID*,
 * TAVRO_E_NOT_FOUND) or an account limit (TAVRO_E_LIMIT).
 * Leaves: nothing beyond the rows; a magnet added before a later step
 * failed stays in the account.
 */
TAVRO_API int tavro_download(const char *settings, const char *request, char *out, int32_t out_len);

/*
 * Changes one magnet or one saved link of the account; refused with
 * TAVRO_E_WRITES_OFF, before the request is read and without a request,
 * unless tavro_allow_writes(1) was called.
 * request: a JSON object, one of
 *   {"Action":"delete","Magnet":"m<id>"}   removes the magnet
 *   {"Action":"restart","Magnet":"m<id>"}  restarts a magnet that failed
 *   {"Action":"save","Link":"..."}         saves a link for later
 *   {"Action":"delete","Link":"..."}       removes a saved link
 * (the service refuses to restart a magnet that is processing or ready:
 * MAGNET_PROCESSING, TAVRO_E_FAILED). The link travels percent-encoded, as
 * the form field links[] of POST <root>/user/links/save or /delete; the
 * magnet's id as id=<id> of POST <root>/magnet/delete or /restart. Any
 * other request (NULL, not an object, no or another Action, a Magnet that
 * is not "m" and digits within 64 bits, an empty or missing Link or one
 * longer than 3 KiB, a delete naming both) is TAVRO_E_ARG and is sent
 * nowhere.
 * Result:
 *   {"Action":"delete","Magnet":"m102","message":"<the service's message>"}
 *   {"Action":"save","Link":"<the link as given>","message":"..."}
 * with message null when the service's answer has none.
 * Returns: TAVRO_OK; those of every operation; TAVRO_E_WRITES_OFF;
 * TAVRO_E_ARG for the request (above) and for a link the service refuses
 * (USER_LINK_MISSING, USER_LINK_INVALID); TAVRO_E_NOT_FOUND for an unknown
 * magnet (MAGNET_INVALID_ID).
 * Leaves: nothing beyond the rows.
 */
TAVRO_API int tavro_change(const char *settings, const char *request, char *out, int32_t out_len);
/* ---- Signing in -------------------------------------------------------- */

/*
 * Three exports give a host a key without the user typing it, and approve a
 * key the service blocked from a new place. They run on the selected
 * transport through the same frame as the operations (buffer rules,
 * per-thread copies, masking, error documents, "Every operation"). Their
 * settings may lack "APIKey" ("{}" will do); everything else of the
 * settings applies as above.
 *
 * The PIN flow: tavro_pin_start, show the user the PIN and user_url (the
 * user enters the PIN on that page), then tavro_pin_check every 5 seconds
 * until it is activated or expires_in has run out.
 */

/* GET https://api.alldebrid.com/v4.1/pin/get?agent=<client>: a public
 * endpoint, so no key is sent (no apikey=, no Authorization header), even
 * when the settings hold one. It takes no argument.
 * Result, in this order:
 * {"pin":"ABCD","user_url":"https://alldebrid.com/pin/?pin=ABCD",
 *  "check":"<40 hex digits>","expires_in":600}; an expires_in that is
 * missing or no integer is written as 600.
 * Returns: TAVRO_OK; those of every operation; TAVRO_E_FAILED for an answer
 * without a non-empty pin, check or user_url string ("pin/get answered
 * without a pin, a check or a user_url").
 * Leaves: nothing beyond the rows. */
TAVRO_API int tavro_pin_start(const char *settings, char *out, int32_t out_len);

/* pin: the start result, or any JSON object with non-empty string members
 * "pin" and "check" (others ignored). NULL or no JSON object is TAVRO_E_ARG
 * ("pin is not a JSON object"), and so is an object without both (pin has
 * no "pin" and "check" (the result of tavro_pin_start)), before any
 * request. POST <root>/pin/check?agent=<client>, form body
 * pin=<pin>&check=<check> (values percent-encoded), no key.
 * Result: {"activated":false,"expires_in":581} while the user has not
 * entered the PIN, {"activated":true,"APIKey":"<the new key>",
 * "expires_in":570} once done (expires_in only when the answer has an
 * integer).
 * Returns: TAVRO_OK; those of every operation; TAVRO_E_ARG for the pin
 * (above); TAVRO_E_FAILED for an answer whose activated is not true or
 * false, or true without a non-empty apikey; TAVRO_E_AUTH for PIN_EXPIRED
 * and PIN_INVALID (a wrong check).
 * Leaves: the result, key included, in the result copy also when it does
 * not fit out; the copy is wiped when the next operation on the thread
 * replaces it, or when the thread exits. */
TAVRO_API int tavro_pin_check(const char *settings, const char *pin, char *out, int32_t out_len);

/* request: {"token":"<verification>"} asks the state of an approval (the
 * token of an AUTH_BLOCKED error document); {"token":"...","resend":true}
 * asks the service to send the approval e-mail again (allowed once). NULL
 * or no JSON object ("request is not a JSON object"), an object without a
 * non-empty string token, or one whose resend is not true or false is
 * TAVRO_E_ARG, before any request.
 * POST <root>/user/verif (or <root>/user/verif/resend), form body
 * token=<token>, with the settings' key when they hold one (in the query or
 * the header, as every request) and without when they do not.
 * Results (all TAVRO_OK: the host decides): {"verif":"waiting",
 * "resendable":true|false}, {"verif":"allowed","APIKey":"<key>"},
 * {"verif":"denied"}, and for a resend {"sent":true} or {"sent":false}.
 * Returns: TAVRO_OK; those of every operation; TAVRO_E_ARG for the request
 * (above); TAVRO_E_FAILED for any other verif, allowed without a non-empty
 * apikey, or a resend answer without a sent flag; TAVRO_E_AUTH for
 * PIN_EXPIRED (the token is spent); TAVRO_E_LIMIT for ALREADY_SENT (a
 * second resend).
 * Leaves: as tavro_pin_check, for the allowed result and its key. */
TAVRO_API int tavro_verify(const char *settings, const char *request, char *out, int32_t out_len);

/* ---- Results ----------------------------------------------------------- */

/* This thread's result copy: the result of the thread's last operation
 * when it succeeded, also when that result did not fit out
 * (TAVRO_E_BUFFER); "" when it failed otherwise, before the thread's first
 * operation, or when memory for the copy ran out. Never NULL; owned by the
 * library. Valid until the next operation ends on this thread (or the
 * thread exits); other exports leave it as it is. */
TAVRO_API const char *tavro_result_json(void);

/* This thread's error copy: the message of the thread's last operation
 * when it failed, as its error document holds it ("output buffer too
 * small" for TAVRO_E_BUFFER, which writes no document); "" after a
 * success, before the thread's first operation, or when memory for the
 * copy ran out.
 * Never NULL; owned by the library; lifetime as tavro_result_json's. */
TAVRO_API const char *tavro_last_error(void);

/* ---- The handler record ------------------------------------------------ */

/*
 * The same four operations as tavro_validate, tavro_list, tavro_stream_url
 * and tavro_download, taking the transport as their first argument: the
 * selection is not used, and io must stay valid until the call returns.
 * io NULL gives "no transport" (TAVRO_E_TRANSPORT, after the settings). A
 * table whose get or post is NULL is not refused: its requests fail with
 * TAVRO_E_TRANSPORT ("no transport"), a GET when either is NULL, a POST
 * when post is. Everything else, arguments and codes included, is as for
 * the exports, but for the no-buffer rule: a success without a buffer
 * returns TAVRO_E_BUFFER, with the result in tavro_result_json (see "What a
 * call leaves behind"). The record is constant and may be read from any
 * thread.
 */
typedef struct tavro_handler {
  const char *runtime_type; /* "ALLDEBRID" */
  /* 47, that is 0x2f: bit 0 (0x01), bit 1 (0x02), bit 2 (0x04), bit 3
   * (0x08) and bit 5 (0x20) set; bit 4 (0x10) and bits 6 to 31 clear. What
   * each bit means is the host's convention: the library only reports them. */
  int32_t caps;
  int (*validate)(const tavro_io *io, const char *settings, char *out, int32_t out_len);
  int (*list)(const tavro_io *io, const char *settings, const char *folder, char *out,
              int32_t out_len);
  int (*stream_url)(const tavro_io *io, const char *settings, const char *entry, char *out,
                    int32_t out_len);
  int (*download)(const tavro_io *io, const char *settings, const char *request, char *out,
                  int32_t out_len);
} tavro_handler;

/* Returns the constant handler record: never NULL, the same address on
 * every call, valid while the library is loaded. Its name lacks the tavro_
 * prefix because the host player looks the record up by that name. */
TAVRO_API const tavro_handler *halvo_get(void);

/* ---- About ------------------------------------------------------------- */

/* Constants: never NULL, the same on every call and thread, valid while the
 * library is loaded. tavro_base_url is the service's version-4 root, which
 * the settings' APIRoot does not change. */
TAVRO_API const char *tavro_version(void);      /* TAVRO_VERSION_STRING, "1.1.0" */
TAVRO_API const char *tavro_runtime_type(void); /* "ALLDEBRID" */
TAVRO_API int tavro_caps(void);                 /* 47, the record's caps */
TAVRO_API const char *tavro_base_url(void);     /* "https://api.alldebrid.com/v4" */

/* ---- Utilities --------------------------------------------------------- */

/* Returns text redacted: when it begins with a URL, that URL's user-info
 * ("user:password@") is dropped, and every apikey= value after a '?' or a
 * '&' (the name in any case) becomes "apikey=***", up to the next '&' or
 * '#'; the rest is kept as it is, cut to 2047 bytes. text NULL gives "".
 * Never NULL: the text lives in this thread's buffer, valid until the next
 * tavro_redact on the same thread. When memory runs out, the text stops
 * early, never holding a value it would have redacted. */
TAVRO_API const char *tavro_redact(const char *text);

/* Recognises a season/episode pair in a file name or path (S01E02, 1x02,
 * "Season 1 Episode 2", "Show - 05 - Title", ...). season and episode may
 * each be NULL. Returns 1 and writes each non-NULL output, or returns 0
 * and writes nothing (name NULL or "" included). */
TAVRO_API int tavro_parse_season_episode(const char *name, int *season, int *episode);

/* 1 when the len bytes at data look like a torrent file: at least 16
 * bytes, the first 'd' (a bencoded dictionary), holding "4:info" and
 * "8:announce", or "4:info", "4:path" and "6:length"; else 0 (data NULL
 * included). Exactly len bytes are examined, NUL bytes included; nothing
 * more is parsed. */
TAVRO_API int tavro_is_torrent_file(const void *data, uint64_t len);

/* 1 when text begins with "magnet:?" and its first "xt=urn:btih:" is
 * followed, up to the next '&' or the end, by a 40-digit hex or a
 * 32-character base32 info-hash (either case); else 0 (text NULL
 * included). */
TAVRO_API int tavro_is_magnet_link(const char *text);

/* ---- Fake transport ---------------------------------------------------- */

/*
 * A store of canned answers per (method, URL), for testing hosts without a
 * network. Unknown requests answer HTTP 404; a URL holding
 * "apikey=QV-NOT-KEY" answers the service's invalid-key error. An answer
 * stored for a URL with agent=quorvelindash also answers the same URL with
 * any other agent. The store is process-wide and guarded by a lock; these
 * functions may be called from any thread at any time.
 *
 * A form POST (content type "application/x-www-form-urlencoded") with a
 * non-empty body is looked up, counted and reported by tavro_fake_last_url
 * as its URL followed by '&' and the body, as if the fields were in the
 * query. So
 *   tavro_fake_set("POST",
 *       "https://api.alldebrid.com/v4/magnet/files?agent=quorvelindash&apikey=K&id[]=12",
 *       200, body)
 * answers the files of magnet 12 and nothing else. A multipart POST (the
 * torrent upload) and a POST with an empty body are looked up by their URL
 * alone.
 */

/* Forgets every answer, failure, counter and recorded body, and the last
 * URL, releasing the store's memory. */
TAVRO_API void tavro_fake_reset(void);

/* Answers method ("GET" or "POST", exactly) on url with status and body
 * (NULL means ""), replacing the answer or failure url had. The status is
 * handed over as it is, so the status rules of "Every operation" apply.
 * Returns: 0; TAVRO_E_ARG for a method NULL or other than those two, or a
 * url NULL; TAVRO_E_BUFFER when memory runs out. */
TAVRO_API int tavro_fake_set(const char *method, const char *url, int status, const char *body);

/* Makes method on url fail at the transport level with message (NULL means
 * "connection refused"), replacing what url had: the operation then fails
 * with TAVRO_E_TRANSPORT, "<method> <URL, redacted>: <the message's first
 * line>".
 * Returns: as tavro_fake_set. */
TAVRO_API int tavro_fake_fail(const char *method, const char *url, const char *message);

/* With url NULL: all transport calls since the last reset, whatever the
 * method, those answered 404 for want of an entry included. Otherwise the
 * calls answered by the entry stored for url exactly (with '&' and the body
 * for a form POST), of method when it is not NULL, of both methods when it
 * is; 0 for a url without an entry. */
TAVRO_API int tavro_fake_calls(const char *method, const char *url);

/* The last non-empty body posted to url and answered by an entry stored
 * for it, or "" (url NULL, no such post, or memory running out). For a
 * form POST, url may be the request URL itself or the URL the answer is
 * stored under (with '&' and the body appended). Never NULL: the text is
 * this thread's, valid until the next tavro_fake_last_body or
 * tavro_fake_last_url on the same thread. */
TAVRO_API const char *tavro_fake_last_body(const char *url);

/* The URL of the most recent transport call of any thread (with '&' and the
 * body for a form POST), or "" before any call since the last reset.
 * Lifetime as above. */
TAVRO_API const char *tavro_fake_last_url(void);

/* ---- Resolving the exports at run time -------------------------------- */

/* The exported functions, as X(name) each (the 25 of 1.0.0, then those
 * added in 1.1.0: tavro_set_transport, the three sign-in exports and
 * tavro_change): for hosts that load the
 * library with dlopen or LoadLibrary and resolve every name, for instance
 *   #define FIELD(name) decltype(&name) name;   (C++)  */
#define TAVRO_EXPORT_NAMES(X)                                                                      \
  X(tavro_validate)                                                                                \
  X(tavro_list)                                                                                    \
  X(tavro_stream_url)                                                                              \
  X(tavro_download)                                                                                \
  X(tavro_result_json)                                                                             \
  X(tavro_last_error)                                                                              \
  X(tavro_set_io)                                                                                  \
  X(tavro_use_curl)                                                                                \
  X(tavro_use_fake)                                                                                \
  X(tavro_allow_writes)                                                                            \
  X(tavro_version)                                                                                 \
  X(tavro_runtime_type)                                                                            \
  X(tavro_caps)                                                                                    \
  X(tavro_base_url)                                                                                \
  X(tavro_redact)                                                                                  \
  X(tavro_parse_season_episode)                                                                    \
  X(tavro_is_torrent_file)                                                                         \
  X(tavro_is_magnet_link)                                                                          \
  X(halvo_get)                                                                                     \
  X(tavro_fake_reset)                                                                              \
  X(tavro_fake_set)                                                                                \
  X(tavro_fake_fail)                                                                               \
  X(tavro_fake_calls)                                                                              \
  X(tavro_fake_last_body)                                                                          \
  X(tavro_fake_last_url)                                                                           \
  X(tavro_set_transport)                                                                           \
  X(tavro_pin_start)                                                                               \
  X(tavro_pin_check)                                                                               \
  X(tavro_verify)                                                                                  \
  X(tavro_change)

#ifdef __cplusplus
}
#endif

#endif /* TAVRO_H */
