// SPDX-License-Identifier: BSD-3-Clause
// Builds the filter word from the filter groups' states.
#include "app/filter_word.h"

#include <QCoreApplication>
#include <QStringList>

uint32_t filter_selector(const QString& text)
{
    if (text.isEmpty())
        return kFilterAny;
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok, 10);
    return ok ? static_cast<uint32_t>(number) & 0xFFu : 0u;
}

QString filter_description(uint32_t word)
{
    QStringList parts;
    const uint32_t address = word >> 24;
    const uint32_t endpoint = (word >> 16) & 0xFFu;
    if (address != kFilterAny)
        parts << QCoreApplication::translate("MainWindow", "address %1").arg(address);
    if (endpoint != kFilterAny)
        parts << QCoreApplication::translate("MainWindow", "endpoint %1").arg(endpoint);
    // In the tool bar's order.
    const struct {
        uint32_t bit;
        const char* name;
    } kinds[] = { { kFilterSofBit, "SOF" }, { kFilterPingBit, "PING" }, { kFilterSplitBit, "SPLIT" },
        { kFilterNakBit, "NAK" }, { kFilterStallBit, "STALL" }, { kFilterErrBit, "ERR" } };
    QStringList hidden;
    for (const auto& kind : kinds) {
        if ((word & kind.bit) != 0)
            hidden << QString::fromLatin1(kind.name);
    }
    if (!hidden.isEmpty())
        parts << QCoreApplication::translate("MainWindow", "without %1").arg(hidden.join(QStringLiteral(", ")));
    if (parts.isEmpty())
        return QString();
    return QCoreApplication::translate("MainWindow", "filtered: %1").arg(parts.join(QStringLiteral(", ")));
}

uint32_t filter_word(uint32_t kindBits, const QString& addressText, const QString& endpointText)
{
    return (kindBits & 0xFFFFu) | filter_selector(endpointText) << 16 | filter_selector(addressText) << 24;
}
