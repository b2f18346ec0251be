// SPDX-License-Identifier: BSD-3-Clause
// The device tree fed control transfers directly: string descriptors as the device answered
// them, with the terminator some devices count into bLength and the short reads that ask for a
// string's length; and what class decoders learned, shown under their interfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/device_tree.h"

namespace
{

using Bytes = std::vector<unsigned char>;

const unsigned char kGetDevice[8] = { 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00 };
const unsigned char kGetString1[8] = { 0x80, 0x06, 0x01, 0x03, 0x09, 0x04, 0xFF, 0x00 };
const unsigned char kGetString1Length[8] = { 0x80, 0x06, 0x01, 0x03, 0x09, 0x04, 0x02, 0x00 };

// A device descriptor whose manufacturer string is index 1.
const Bytes kDevice
    = { 0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x3A, 0x30, 0x01, 0x10, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01 };

Bytes string_descriptor(const std::u16string& text, bool countTerminator)
{
    Bytes d = { 0, 0x03 };
    for (char16_t c : text) {
        d.push_back(static_cast<unsigned char>(c & 0xFF));
        d.push_back(static_cast<unsigned char>(c >> 8));
    }
    if (countTerminator)
        d.insert(d.end(), { 0, 0 });
    d[0] = static_cast<unsigned char>(d.size());
    return d;
}

std::string descriptor_line(const DeviceTree& tree)
{
    for (const DeviceTreeRow& row : tree.rows())
        if (row.kind == DeviceTreeRow::Descriptor)
            return row.text;
    return "(no descriptor line)";
}

TEST(DeviceTree, StringsEndAtTheirFirstZeroUnitAndAShortReadKeepsTheWholeText)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const unsigned char*, Bytes>> reads; // after the device descriptor
        const char* shown; // the text between the quotes
    };
    const Bytes withTerminator = string_descriptor(u"Espressif", true);
    const Bytes plain = string_descriptor(u"Espressif", false);
    const Bytes early = string_descriptor(std::u16string(u"Esp") + char16_t(0) + u"ressif", false);
    const Case cases[] = {
        { "terminator counted in bLength", { { kGetString1, withTerminator } }, "Espressif" },
        { "no terminator", { { kGetString1, plain } }, "Espressif" },
        { "a zero unit inside", { { kGetString1, early } }, "Esp" },
        { "length read first",
            { { kGetString1Length, Bytes(plain.begin(), plain.begin() + 2) }, { kGetString1, plain } }, "Espressif" },
        { "length read again after the text",
            { { kGetString1, plain }, { kGetString1Length, Bytes(plain.begin(), plain.begin() + 2) } }, "Espressif" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceTree tree;
        tree.addControlTransfer(7, 1, kGetDevice, kDevice, true);
        uint32_t package = 10;
        for (const auto& read : c.reads)
            tree.addControlTransfer(7, package += 10, read.first, read.second, true);
        const std::string line = descriptor_line(tree);
        const std::string quoted = std::string(" \"") + c.shown + "\" (package";
        EXPECT_NE(line.find(quoted), std::string::npos) << line;
        EXPECT_EQ(line.find(std::string(1, '\0')), std::string::npos) << "no U+0000 in the text";
    }
}

// A configuration of two interfaces: 0 with two alternate settings (CDC, a class decoder serves
// it), 1 vendor-specific (none does).
const unsigned char kGetConfiguration[8] = { 0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0xFF, 0x00 };
const Bytes kConfiguration = { 0x09, 0x02, 0x24, 0x00, 0x02, 0x01, 0x00, 0x80, 0x32, //
    0x09, 0x04, 0x00, 0x00, 0x00, 0x02, 0x02, 0x01, 0x00, //
    0x09, 0x04, 0x00, 0x01, 0x00, 0x02, 0x02, 0x01, 0x00, //
    0x09, 0x04, 0x01, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00 };

ClassTable line_coding(int64_t baud)
{
    ClassTable table;
    table.add("Line Coding", ClassValueKind::Unsigned, baud, "bits per second");
    return table;
}

std::vector<std::string> tree_text(const DeviceTree& tree)
{
    std::vector<std::string> lines;
    for (const DeviceTreeRow& row : tree.rows())
        lines.push_back(device_row_text(row));
    return lines;
}

TEST(DeviceTree, ClassFindingsShowUnderTheirInterfaceWithThePackageTheyWereLearnedAt)
{
    DeviceTree tree;
    tree.setLearned(7, 0, line_coding(9600), 5);
    EXPECT_TRUE(tree.devices().empty()) << "no device at the address: nothing to add to";
    tree.addControlTransfer(7, 10, kGetConfiguration, kConfiguration, true);
    const uint64_t before = tree.generation();
    tree.setLearned(7, 0, line_coding(9600), 20);
    tree.setLearned(7, 1, line_coding(1200), 20);
    EXPECT_GT(tree.generation(), before);
    const uint64_t learned = tree.generation();
    // Told again unchanged: it keeps the package it was first learned at.
    tree.setLearned(7, 0, line_coding(9600), 30);
    EXPECT_EQ(tree.generation(), learned);
    const std::vector<std::string> expected = {
        "Device 7 (package 10)",
        "  Configuration 1, attributes 80, max power 100 mA (package 10)",
        "    Interface 0 alternate 0, class 02 subclass 02 protocol 01, class decoder cdc (package 10)",
        "      Line Coding 9600 bits per second (package 20)",
        "    Interface 0 alternate 1, class 02 subclass 02 protocol 01, class decoder cdc (package 10)",
        // No class decoder serves a vendor-specific interface: nothing it learned is shown.
        "    Interface 1 alternate 0, class ff subclass 00 protocol 00 (package 10)",
    };
    EXPECT_EQ(tree_text(tree), expected);
    tree.setLearned(7, 0, line_coding(115200), 40);
    EXPECT_GT(tree.generation(), learned);
    EXPECT_EQ(tree_text(tree)[3], "      Line Coding 115200 bits per second (package 40)");
}

} // namespace
