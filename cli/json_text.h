// SPDX-License-Identifier: BSD-3-Clause
// JSON string literals for quillon-cli's jsonl output. The rendered row texts are meant to be
// UTF-8, but a string descriptor can carry a lone UTF-16 surrogate and a damaged packet any
// byte, so the escaper validates the UTF-8 it is given as well as escaping it.
//
// Rules of use: pure functions, no state.
#pragma once

#include <string>

// Appends text to out as a JSON string literal, quotes included: '"' and '\' escaped with a
// backslash, control characters below 0x20 and DEL as \u00XX, well-formed UTF-8 copied as it
// is, and every byte that does not begin a well-formed sequence (overlong forms, encoded
// surrogates, code points above U+10FFFF, cut-off sequences) as \ufffd.
void json_append_string(std::string& out, const char* text, size_t n);
inline void json_append_string(std::string& out, const std::string& text)
{
    json_append_string(out, text.data(), text.size());
}
