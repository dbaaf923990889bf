// SPDX-License-Identifier: MIT
// A module of the library alone.
#pragma once

#include "shared.h"
