// SPDX-License-Identifier: BSD-3-Clause
// Memory for the children table: growable arrays, which live on the heap while small and in
// private mappings of their own when large (they grow by remapping rather than by copying and,
// unlike heap blocks that grow past each other, leave no resident holes during a long capture).
//
// Rules of use: nothing here takes a lock; the children table calls it under its table lock.
// The caller remembers each array's size in bytes, since that size alone says how the array is
// held.
#pragma once

#include <cstddef>

// True when an array of this many bytes is held in a mapping of its own.
bool table_array_mapped(size_t bytes);
// A new, uninitialised array of bytes, held as its size says. Null when memory runs out.
void* table_array_new(size_t bytes);
// Resizes array (oldBytes long) to newBytes, keeping its first min(oldBytes, newBytes) bytes;
// both sizes must be held the same way (table_array_mapped). Null, with array untouched, when
// memory runs out.
void* table_array_resize(void* array, size_t oldBytes, size_t newBytes);
// Grows array (oldBytes long, null for none) to newBytes, keeping its content, whether or not
// the two sizes are held the same way. Null, with array untouched, when memory runs out.
void* table_array_grow(void* array, size_t oldBytes, size_t newBytes);
// Releases an array of bytes. Null ignored.
void table_array_free(void* array, size_t bytes);
