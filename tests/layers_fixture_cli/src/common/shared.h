// SPDX-License-Identifier: MIT
// A module both sides share.
#pragma once
