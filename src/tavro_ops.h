// SPDX-License-Identifier: MIT
// The operations that read the account: the validation, the folders and
// the files of a magnet, with the result documents they write into out.
// Each returns a result code with the message written; settings, the
// transport selection and delivery are the frame's.
#pragma once

#include "tavro.h"
#include "tavro_session.h"
#include "tavro_text.h"

#include <cstddef>
#include <cstdint>

// The identifier text of four random words: "%08x-%04x-4%03x-9%03x-%08x%04x"
// of w0, the high 16 bits of w1, the low 12 bits of w1 and of w2, w3 and the
// low 16 bits of w2.
void tavro_id_text(const uint32_t (&w)[4], char (&out)[40]);

// Checks the account; the result names the client and id (a fresh one when
// id is null or empty), then, as the account answer gives them, "User" (a
// non-empty data.user.username), "Premium" (isPremium, true or false) and
// "PremiumUntil" (premiumUntil, an integer or a string of decimal digits).
int tavro_do_validate(const tavro_sess *sess, const char *id, tavro_buf *out, char *err,
                      size_t err_size);
// The root folder: the folders "torrents", "links" and "history". Needs no
// request.
int tavro_do_list_root(tavro_buf *out);
// The account's magnets as folders "m<id>".
int tavro_do_list_torrents(const tavro_sess *sess, tavro_buf *out, char *err, size_t err_size);
// One magnet's folder entry, as the magnets listing writes it, in an array
// of its own: the state of magnet id alone.
int tavro_do_list_magnet(const tavro_sess *sess, int64_t id, tavro_buf *out, char *err,
                         size_t err_size);
// The files of magnet id, each with its service link as "locator". A
// magnet without files whose state says it is not ready fails so.
int tavro_do_list_folder(const tavro_sess *sess, int64_t id, tavro_buf *out, char *err,
                         size_t err_size);

// The files answer of magnet id, read in place into answer.
int tavro_magnet_files(const tavro_sess *sess, int64_t id, tavro::Answer &answer, char *err,
                       size_t err_size);
// After a files answer that held no file (item_code 0) or an error item
// (item_code its code, with its message in err): the failure to report, or
// 0 for a magnet that has no files; *not_ready is the code of a magnet that
// is not ready yet (its state asked once).
int tavro_files_missing(const tavro_sess *sess, int64_t id, int item_code, int *not_ready,
                        char *err, size_t err_size);
