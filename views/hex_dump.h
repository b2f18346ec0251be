// SPDX-License-Identifier: BSD-3-Clause
// The hex dump of a payload as the packet detail dialog shows it: 16 bytes a line, the offset in
// hex, the bytes in two groups of eight, and their printable ASCII characters ("." for others).
//
// Rules of use: a plain function without state; any thread.
#pragma once

#include <cstddef>
#include <string>

// "0000  48 65 6c 6c 6f 00 ..  ...  |Hello.|" lines joined by '\n' (no line end after the last);
// empty for no bytes. The ASCII column of a short last line lines up with the others.
std::string hex_dump(const unsigned char* bytes, size_t n);
