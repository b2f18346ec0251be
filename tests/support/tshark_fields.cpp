// SPDX-License-Identifier: BSD-3-Clause
#include "tests/support/tshark_fields.h"

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>
#include <sstream>

std::vector<std::vector<std::string>> tshark_fields(const std::string& file, const std::vector<std::string>& fields)
{
    QStringList arguments { QStringLiteral("-r"), QString::fromStdString(file), QStringLiteral("-T"),
        QStringLiteral("fields") };
    for (const std::string& field : fields)
        arguments << QStringLiteral("-e") << QString::fromStdString(field);
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"), arguments);
    // Waits up to 60 s. A failed expectation does not leave the function, so the output read so
    // far is still parsed and returned.
    EXPECT_TRUE(tshark.waitForFinished(60000)) << "tshark did not finish on " << file;
    std::vector<std::vector<std::string>> frames;
    std::istringstream lines(tshark.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream values(line);
        std::vector<std::string> frame(fields.size());
        // The row is sized beforehand, so values missing at the end of a line stay empty: "a",
        // tab, tab, "b" for four fields gives "a", "", "b", "".
        for (std::string& value : frame)
            std::getline(values, value, '\t');
        frames.push_back(std::move(frame));
    }
    return frames;
}

uint64_t decimal_seconds_ns(const std::string& text)
{
    const size_t dot = text.find('.');
    // Without a dot, substr takes the whole text as seconds. Text that does not start with a
    // number makes stoull throw.
    uint64_t ns = std::stoull(text.substr(0, dot)) * 1000000000ull;
    if (dot != std::string::npos) {
        std::string fraction = text.substr(dot + 1, 9);
        // Padding on the right gives the digits their place value: "1.5" becomes 500000000 ns past
        // the second, not 5.
        fraction.resize(9, '0');
        ns += std::stoull(fraction);
    }
    return ns;
}
