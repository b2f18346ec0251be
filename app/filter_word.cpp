// SPDX-License-Identifier: BSD-3-Clause
// Builds the filter word from the filter groups' states.
#include "app/filter_word.h"

uint32_t filter_selector(const QString& text)
{
    if (text.isEmpty())
        return kFilterAny;
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok, 10);
    return ok ? static_cast<uint32_t>(number) & 0xFFu : 0u;
}

uint32_t filter_word(uint32_t kindBits, const QString& addressText, const QString& endpointText)
{
    return (kindBits & 0xFFFFu) | filter_selector(endpointText) << 16 | filter_selector(addressText) << 24;
}
