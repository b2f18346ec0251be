// SPDX-License-Identifier: BSD-3-Clause
// The Go to dialog's text (see go_to_target.h).
#include "app/go_to_target.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace
{

// The words that ask for a frame, in lower case.
const char* const kFrameWords[] = { "frame", "f", "#" };

} // namespace

GoToTarget parse_go_to_target(const std::string& text)
{
    size_t at = 0;
    auto skipBlanks = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
    };
    skipBlanks();
    GoToTarget target;
    target.kind = GoToTarget::Package;
    for (const char* word : kFrameWords) {
        size_t n = 0;
        while (word[n] != '\0' && at + n < text.size()
            && std::tolower(static_cast<unsigned char>(text[at + n])) == word[n])
            ++n;
        // The whole word, followed by the number or a blank: "frames" is no frame word.
        if (word[n] == '\0' && (at + n == text.size() || !std::isalpha(static_cast<unsigned char>(text[at + n])))) {
            target.kind = GoToTarget::Frame;
            at += n;
            break;
        }
    }
    skipBlanks();
    size_t digits = 0;
    unsigned long long value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
        if (value > UINT32_MAX)
            return GoToTarget();
        ++at;
        ++digits;
    }
    skipBlanks();
    if (digits == 0 || value == 0 || at != text.size())
        return GoToTarget();
    target.number = static_cast<unsigned long>(value);
    return target;
}
