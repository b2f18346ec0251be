// SPDX-License-Identifier: BSD-3-Clause
// The JSON string escaper with its UTF-8 check.
#include "cli/json_text.h"

namespace
{

// Length of the well-formed UTF-8 sequence at s (n bytes left), or 0 when it is not one
// (Unicode's table of well-formed byte sequences).
size_t utf8SequenceLength(const unsigned char* s, size_t n)
{
    const unsigned char b = s[0];
    if (b < 0x80)
        return 1;
    size_t len;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0)
            lo = 0xA0; // overlong below U+0800
        else if (b == 0xED)
            hi = 0x9F; // U+D800..U+DFFF are surrogates, not characters
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0)
            lo = 0x90; // overlong below U+10000
        else if (b == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (n < len || s[1] < lo || s[1] > hi)
        return 0;
    for (size_t i = 2; i < len; ++i) {
        if (s[i] < 0x80 || s[i] > 0xBF)
            return 0;
    }
    return len;
}

} // namespace

void json_append_string(std::string& out, const char* text, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    out.push_back('"');
    // Plain printable ASCII, the bulk of every row, is copied in runs.
    size_t run = 0;
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(text + run, i - run);
        if (c == '"' || c == '\\') {
            const char escape[2] = { '\\', static_cast<char>(c) };
            out.append(escape, 2);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            const char escape[6] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0F] };
            out.append(escape, 6);
            ++i;
        } else {
            const size_t len = utf8SequenceLength(s + i, n - i);
            if (len == 0) {
                out.append("\\ufffd", 6);
                ++i;
            } else {
                out.append(text + i, len);
                i += len;
            }
        }
        run = i;
    }
    out.append(text + run, n - run);
    out.push_back('"');
}
