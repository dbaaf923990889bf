// SPDX-License-Identifier: MIT
// The built-in fake transport: a text table (tavro_io) that answers requests
// from a process-wide store of canned answers and injected failures per
// (method, URL), and counts them. A form POST with fields is looked up by
// its URL followed by '&' and the form body. A URL holding
// "apikey=QV-NOT-KEY" that the store does not know is answered with the
// service's invalid-key error. Judging the status and reading the bodies is
// the HTTP layer's. The store's exports tavro_fake_reset, tavro_fake_set,
// tavro_fake_fail and tavro_fake_calls (tavro.h) are defined here, beside
// the copies behind tavro_fake_last_body and tavro_fake_last_url; every
// one is safe to call from any thread.
#pragma once

#include "tavro.h"

#include <cstdint>

const tavro_io *tavro_io_fake(void);

// Heap copies (null when there is none or memory runs out): the body last
// posted to url, and the URL of the last call.
char *tavro_fake_copy_last_body(const char *url);
char *tavro_fake_copy_last_url(void);
