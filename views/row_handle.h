// SPDX-License-Identifier: BSD-3-Clause
// A handle on a row appended to a LargeTreeModel, for appending rows under it later, after other
// top-level rows have been appended. It holds the row's entry offset (which survives a remap)
// and the model's generation, so a handle kept across a Clear is refused instead of naming a
// row of the emptied store.
#pragma once

#include <cstdint>

struct RowHandle {
    uint64_t rh_seek = 0; // entry offset in the index file; 0: no row
    uint64_t rh_generation = 0; // the model's clear count when the row was appended
};
