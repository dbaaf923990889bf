// SPDX-License-Identifier: MIT
// A host file that reaches past the shared folder: the check must refuse it.
#include "private.h"
#include "shared.h"
