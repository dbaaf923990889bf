/* SPDX-License-Identifier: MIT */
/* The public header compiles as strict C11: this file only has to build. */
#include "tavro.h"

#define TAVRO_NAME_TEXT(name) #name,
const char *const tavro_header_c11_names[] = {TAVRO_EXPORT_NAMES(TAVRO_NAME_TEXT)};

/* The header checks each result-code macro against its row of the table
 * itself (a C11 _Static_assert): compiling it here as C11 runs that check. */

static int c11_uses_every_type(const tavro_io *io, const tavro_handler *h) {
  return (io && io->get && h) ? h->caps + TAVRO_E_BUFFER : TAVRO_OK;
}

int tavro_header_c11_check(void) {
  return c11_uses_every_type(0, halvo_get()) + (tavro_header_c11_names[0] != 0);
}
