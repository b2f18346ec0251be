// SPDX-License-Identifier: BSD-3-Clause
// The descriptor walk and the Enumeration View tables of standard descriptors, rendered through the
// row record path and compared with tables worked out by hand from the descriptor bytes;
// plus the walk's bounds on random and truncated chains (run it under the sanitizer build).
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "decoder/dataparse.h"
#include "tests/decoder/parse_view_text.h"
#include "tests/support/temp_cwd.h"

namespace
{

using Bytes = std::vector<unsigned char>;

constexpr uint8_t kDeviceAddress = 5;

class DescriptorsTest : public ::testing::Test
{
protected:
    DescriptorsTest()
    {
        // The walk runs at the status stage: the current token is the OUT to the device.
        parser->curToken.pid = 0xE1;
        parser->curToken.raw[0] = 0xE1;
        parser->curToken.raw[1] = kDeviceAddress;
        parser->curToken.raw[2] = 0x00;
        request(0x0100);
    }
    // The capture data file belongs to the decoder's owner, which closes it.
    ~DescriptorsTest() override { parser->close_data_file(); }

    // The GET_DESCRIPTOR request whose data stage is walked; its wValue's low byte picks the
    // language-ID table (0) or a string.
    void request(uint16_t wValue)
    {
        parser->setup.bmRequestType = 0x80;
        parser->setup.bRequest = 6;
        parser->setup.wValue = wValue;
        parser->setup.wIndex = 0;
        parser->setup.wLength = 0xFF;
    }

    // Walks exactly these bytes from a heap block of their size, so a read past the end is
    // caught by the address sanitizer.
    std::vector<RenderedTable> walk(const Bytes& bytes)
    {
        std::unique_ptr<unsigned char[]> block(new unsigned char[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), block.get());
        parser->DescriptorParse(block.get(), static_cast<int>(bytes.size()));
        return take_parse_tables(*parser);
    }

    static std::vector<std::string> titles(const std::vector<RenderedTable>& tables)
    {
        std::vector<std::string> out;
        for (const RenderedTable& t : tables)
            out.push_back(t.title.empty() ? std::string("(none)") : t.title[0]);
        return out;
    }

    TempCwd cwd; // the decoder creates data/capusbdata.tavlo
    std::unique_ptr<dataParse> parser { new dataParse(nullptr) };
};

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kConfig = { 0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x32 };
const Bytes kInterface = { 0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x01, 0x02, 0x00 };
const Bytes kHid = { 0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x34, 0x00 };
const Bytes kEndpoint = { 0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0A };
const Bytes kDevice
    = { 0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x01, 0x40, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01 };

const std::string kConfigTitle = parse_title("Config Descriptor");
const std::string kInterfaceTitle = parse_title("Interface Descriptor");
const std::string kEndpointTitle = parse_title("Endpoint Descriptor");
const std::string kDeviceTitle = parse_title("Device Descriptor");
const std::string kStringTitle = parse_title("String Descriptor");
const std::string kLanguageTitle = parse_title("Language ID Descriptor");
const std::string kHidTitle = parse_title("HID Descriptor");

// The lines of kDevice's first 8 bytes (up to bMaxPacketSize0): the whole table begins with
// them, and a device descriptor cut there shows them alone.
const std::vector<std::string> kDeviceFirst8 = {
    "c:bLength{33/0} | t:0x12{33/0} | t:length:18{33/0}",
    "c:bDescriptorType{33/0} | t:0x01{33/0} | t:Device Descriptor{33/0}",
    "c:bcdUSB{33/0} | t:0x0200{33/0} | t:USB 2.0{33/0}",
    "c:bDeviceClass{33/0} | t:0x09{33/0} | t:Hub{33/0}",
    "t:bDeviceSubClass{33/0} | t:0x00{33/0} | t: {33/0}",
    "t:bDeviceProtocol{33/0} | t:0x01{33/0} | t: {33/0}",
    "t:bMaxPacketSize0{33/0} | t:0x40{33/0} | t: {33/0}",
};

TEST_F(DescriptorsTest, ConfigurationBundleGivesATableForEveryDescriptorTheHidOneToo)
{
    request(0x0200);
    std::vector<RenderedTable> tables = walk(concat({ kConfig, kInterface, kHid, kEndpoint }));
    ASSERT_EQ(tables.size(), 4u);
    for (const RenderedTable& t : tables)
        EXPECT_TRUE(t.isRecord);

    // Each descriptor's table, in the order of the bundle.
    const struct {
        const std::string& title;
        std::vector<std::string> lines;
    } expected[] = {
        { kConfigTitle,
            {
                parse_header_line(),
                "c:bLength{33/0} | t:0x09{33/0} | t:length:9{33/0}",
                "t:bDescriptorType{33/0} | t:0x02{33/0} | t: {33/0}",
                "t:wTotalLength{33/0} | t:0x0022{33/0} | t: {33/0}",
                "t:bNumInterfaces{33/0} | t:0x01{33/0} | t: {33/0}",
                "t:bConfigurationValue{33/0} | t:0x01{33/0} | t: {33/0}",
                "t:iConfiguration{33/0} | t:0x00{33/0} | t: {33/0}",
                "t:bmAttributes{33/0} | t:0xa0{33/0} | t:Bus Powered;remote wake-up{33/0}",
                "t:bMaxPower{33/0} | t:0x32{33/0} | t: {33/0}",
            } },
        { kInterfaceTitle,
            {
                parse_header_line(),
                "c:bLength{33/0} | t:0x09{33/0} | t:length:9{33/0}",
                "c:bDescriptorType{33/0} | t:0x04{33/0} | t:Interface Descriptor{33/0}",
                "t:bInterfaceNumber{33/0} | t:0x00{33/0} | t: {33/0}",
                "t:bAlternateSetting{33/0} | t:0x00{33/0} | t: {33/0}",
                "t:bNumEndpoints{33/0} | t:0x01{33/0} | t: {33/0}",
                "t:bInterfaceClass{33/0} | t:0x03{33/0} | t:HID{33/0}",
                "t:bInterfaceSubClass{33/0} | t:0x01{33/0} | t: {33/0}",
                "t:bInterfaceProtocol{33/0} | t:0x02{33/0} | t: {33/0}",
                "t:iInterface{33/0} | t:0x00{33/0} | t: {33/0}",
            } },
        { kHidTitle,
            {
                parse_header_line(),
                "c:bLength{33/0} | t:0x09{33/0} | t:length:9{33/0}",
                "c:bDescriptorType{33/0} | t:0x21{33/0} | t:HID Descriptor{33/0}",
                "t:bcdHID{33/0} | t:0x0111{33/0} | t:1.11{33/0}",
                "t:bCountryCode{33/0} | t:0x00{33/0} | t: {33/0}",
                "t:bNumDescriptors{33/0} | t:0x01{33/0} | t: {33/0}",
                "t:bDescriptorType{33/0} | t:0x22{33/0} | t:HID Report Descriptor{33/0}",
                "t:wDescriptorLength{33/0} | t:0x0034{33/0} | t: {33/0}",
            } },
        // A 7-byte endpoint has no bRefresh and bSynchAddress (audio 1.0 endpoints alone do).
        { kEndpointTitle,
            {
                parse_header_line(),
                "c:bLength{33/0} | t:0x07{33/0} | t:length:7{33/0}",
                "c:bDescriptorType{33/0} | t:0x05{33/0} | t:Endpoint Descriptor{33/0}",
                "t:bEndpointAddress{33/0} | t:0x81{33/0} | t: {33/0}",
                "t:     numb | t:1 | t: ",
                "t:     direction | t:8 | t:IN",
                "t:bmAttributes{33/0} | t:0x03{33/0} | t: {33/0}",
                "t:     transType | t:3 | t:int",
                "t:     syncType | t:0 | t: ",
                "t:     useType | t:0 | t: ",
                "t:     reserve | t:0 | t: ",
                "t:wMaxPacketSize{33/0} | t:0x0004{33/0} | t: {33/0}",
                "t:     size | t:4 | t: ",
                "t:     transCount | t:0 | t: ",
                "t:     reserve | t:0 | t: ",
                "t:bInterval{33/0} | t:0x0a{33/0} | t: {33/0}",
            } },
    };
    ASSERT_EQ(tables.size(), std::size(expected));
    for (size_t i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(tables[i].title, std::vector<std::string> { expected[i].title });
        EXPECT_EQ(tables[i].lines, expected[i].lines);
    }

    PointInfo info {};
    ASSERT_EQ(parser->getPointInfo(kDeviceAddress, 1, &info), 1);
    EXPECT_EQ(info.transferType, 3);
    EXPECT_EQ(info.addr, kDeviceAddress);
    EXPECT_EQ(info.ep, 1);
    EXPECT_EQ(info.dir, 8);
    EXPECT_EQ(uint32_t { info.maxPacket }, 4u);
}

TEST_F(DescriptorsTest, DeviceDescriptorTable)
{
    std::vector<RenderedTable> tables = walk(kDevice);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].title, std::vector<std::string> { kDeviceTitle });
    std::vector<std::string> expected = { parse_header_line() };
    expected.insert(expected.end(), kDeviceFirst8.begin(), kDeviceFirst8.end());
    expected.insert(expected.end(),
        {
            "t:idVendor{33/0} | t:0x1234{33/0} | t: {33/0}",
            "t:idProduct{33/0} | t:0x5678{33/0} | t: {33/0}",
            "t:bcdDevice{33/0} | t:0x0100{33/0} | t: {33/0}",
            "t:iManufacturer{33/0} | t:0x01{33/0} | t: {33/0}",
            "t:iProduct{33/0} | t:0x02{33/0} | t: {33/0}",
            "t:iSerialNumber{33/0} | t:0x03{33/0} | t: {33/0}",
            "t:bNumConfigurations{33/0} | t:0x01{33/0} | t: {33/0}",
        });
    EXPECT_EQ(tables[0].lines, expected);
}

// One line of one descriptor's table, for the fields whose value or description is derived.
struct LineCase {
    const char* name;
    Bytes descriptor;
    size_t line; // 0 is the header line
    std::string expected;
};

Bytes endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket)
{
    return { 0x07, 0x05, address, attributes, static_cast<uint8_t>(maxPacket), static_cast<uint8_t>(maxPacket >> 8),
        0x01 };
}

Bytes config_with_attributes(uint8_t attributes)
{
    return { 0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, attributes, 0xFA };
}

Bytes device_with(uint16_t bcdUSB, uint8_t deviceClass)
{
    Bytes d = kDevice;
    d[2] = static_cast<uint8_t>(bcdUSB);
    d[3] = static_cast<uint8_t>(bcdUSB >> 8);
    d[4] = deviceClass;
    return d;
}

Bytes interface_with_class(uint8_t interfaceClass)
{
    Bytes d = kInterface;
    d[5] = interfaceClass;
    return d;
}

const LineCase kLineCases[] = {
    { "self-powered-wake-up", config_with_attributes(0xE0), 7,
        "t:bmAttributes{33/0} | t:0xe0{33/0} | t:Self Powered;remote wake-up{33/0}" },
    { "self-powered", config_with_attributes(0x40), 7, "t:bmAttributes{33/0} | t:0x40{33/0} | t:Self Powered{33/0}" },
    { "bus-powered", config_with_attributes(0x80), 7, "t:bmAttributes{33/0} | t:0x80{33/0} | t:Bus Powered{33/0}" },
    { "out-endpoint-number", endpoint(0x02, 0x02, 0x0200), 4, "t:     numb | t:2 | t: " },
    { "out-endpoint-direction", endpoint(0x02, 0x02, 0x0200), 5, "t:     direction | t:0 | t:OUT" },
    { "bulk", endpoint(0x02, 0x02, 0x0200), 7, "t:     transType | t:2 | t:bulk" },
    { "isoc-type", endpoint(0x83, 0x0D, 0x03FF), 7, "t:     transType | t:1 | t:isoc" },
    { "isoc-sync", endpoint(0x83, 0x0D, 0x03FF), 8, "t:     syncType | t:3 | t: " },
    { "usage-type", endpoint(0x83, 0x15, 0x03FF), 9, "t:     useType | t:1 | t: " },
    { "attribute-reserve", endpoint(0x83, 0xC1, 0x03FF), 10, "t:     reserve | t:3 | t: " },
    { "control-type", endpoint(0x00, 0x00, 0x0040), 7, "t:     transType | t:0 | t: " },
    { "size-1024", endpoint(0x81, 0x01, 0x1400), 12, "t:     size | t:1024 | t: " },
    { "trans-count-2", endpoint(0x81, 0x01, 0x1400), 13, "t:     transCount | t:2 | t: " },
    { "size-reserve-0", endpoint(0x81, 0x01, 0x1400), 14, "t:     reserve | t:0 | t: " },
    { "size-reserve-7", endpoint(0x81, 0x01, 0xE000), 14, "t:     reserve | t:7 | t: " },
    { "usb-1.1", device_with(0x0110, 0x00), 3, "c:bcdUSB{33/0} | t:0x0110{33/0} | t:USB 1.1{33/0}" },
    { "unknown-release", device_with(0x0250, 0x00), 3, "c:bcdUSB{33/0} | t:0x0250{33/0} | t: {33/0}" },
    { "device-class-unnamed", device_with(0x0200, 0x12), 4, "c:bDeviceClass{33/0} | t:0x12{33/0} | t: {33/0}" },
    { "device-class-vendor", device_with(0x0200, 0xFF), 4,
        "c:bDeviceClass{33/0} | t:0xff{33/0} | t:Vendor Specific{33/0}" },
    { "interface-class-hub", interface_with_class(0x09), 6, "t:bInterfaceClass{33/0} | t:0x09{33/0} | t:Hub{33/0}" },
    { "interface-class-unnamed", interface_with_class(0x12), 6, "t:bInterfaceClass{33/0} | t:0x12{33/0} | t: {33/0}" },
    { "interface-class-cdc-data", interface_with_class(0x0A), 6,
        "t:bInterfaceClass{33/0} | t:0x0a{33/0} | t:CDC-Data{33/0}" },
};

TEST_F(DescriptorsTest, DerivedValuesAndDescriptions)
{
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        std::vector<RenderedTable> tables = walk(c.descriptor);
        ASSERT_EQ(tables.size(), 1u);
        ASSERT_GT(tables[0].lines.size(), c.line);
        EXPECT_EQ(tables[0].lines[c.line], c.expected);
    }
}

TEST_F(DescriptorsTest, EndpointsAreRegisteredWithTheCurrentTokensAddress)
{
    walk(concat({ endpoint(0x81, 0x02, 0x0200), endpoint(0x03, 0x03, 0x1808) }));
    struct Expected {
        int ep;
        uint8_t type, dir;
        uint32_t maxPacket;
    };
    const Expected expected[] = { { 1, 2, 8, 512 }, { 3, 3, 0, 8 } };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.ep);
        PointInfo info {};
        ASSERT_EQ(parser->getPointInfo(kDeviceAddress, e.ep, &info), 1);
        EXPECT_EQ(info.transferType, e.type);
        EXPECT_EQ(info.dir, e.dir);
        EXPECT_EQ(uint32_t { info.maxPacket }, e.maxPacket);
    }
    PointInfo other {};
    EXPECT_EQ(parser->getPointInfo(kDeviceAddress + 1, 1, &other), 0);
}

Bytes string_descriptor(const std::vector<uint16_t>& units)
{
    Bytes d = { static_cast<uint8_t>(2 + 2 * units.size()), 0x03 };
    for (uint16_t u : units) {
        d.push_back(static_cast<uint8_t>(u));
        d.push_back(static_cast<uint8_t>(u >> 8));
    }
    return d;
}

TEST_F(DescriptorsTest, StringTablesConvertUnitsToUtf8)
{
    struct StringCase {
        const char* name;
        std::vector<uint16_t> units;
        std::string text;
    };
    std::vector<uint16_t> long_units;
    std::string first62;
    for (int i = 0; i < 126; ++i) {
        long_units.push_back(static_cast<uint16_t>('a' + i % 26));
        if (i < 62)
            first62 += static_cast<char>('a' + i % 26);
    }
    const StringCase cases[] = {
        { "mixed-widths", { 0x0048, 0x0069, 0x00E9, 0x4E2D }, "Hi\xC3\xA9\xE4\xB8\xAD" },
        { "zero-unit-ends-early", { 0x0041, 0x0000, 0x0042, 0x0043 }, "A" },
        { "empty", {}, "" },
        { "254-bytes-shows-62-units", long_units, first62 },
    };
    request(0x0302);
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes d = string_descriptor(c.units);
        std::vector<RenderedTable> tables = walk(d);
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_EQ(tables[0].title, std::vector<std::string> { kStringTitle });
        char lengthLine[96];
        std::snprintf(
            lengthLine, sizeof(lengthLine), "c:bLength{33/0} | t:0x%02x{33/0} | t:length:%d{33/0}", d[0], d[0]);
        EXPECT_EQ(tables[0].lines,
            (std::vector<std::string> { parse_header_line(), lengthLine,
                "t:bDescriptorType{33/0} | t:0x03{33/0} | t: {33/0}", "t:wData | t:" + c.text + " | t: " }));
    }
}

TEST_F(DescriptorsTest, ShorterStringAfterLongerOneShowsOnlyItsOwnUnits)
{
    request(0x0301);
    walk(string_descriptor({ 'L', 'o', 'n', 'g', 'e', 'r' }));
    std::vector<RenderedTable> tables = walk(string_descriptor({ 'S', 'h' }));
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].lines.at(3), "t:wData | t:Sh | t: ");
}

TEST_F(DescriptorsTest, LanguageIdTableShowsTheFirstLangidOnly)
{
    request(0x0300);
    std::vector<RenderedTable> tables = walk({ 0x06, 0x03, 0x09, 0x04, 0x07, 0x04 });
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].title, std::vector<std::string> { kLanguageTitle });
    EXPECT_EQ(tables[0].lines,
        (std::vector<std::string> { parse_header_line(), "c:bLength{33/0} | t:0x06{33/0} | t:length:6{33/0}",
            "t:bDescriptorType{33/0} | t:0x03{33/0} | t: {33/0}", "t:wLANGID{33/0} | t:0x0409{33/0} | t: {33/0}" }));
}

TEST(Unicode2Utf8, EncodesEachUnitOnItsOwn)
{
    struct Case {
        uint16_t unit;
        std::string bytes;
    };
    const Case cases[] = {
        { 0x0041, "\x41" },
        { 0x007F, "\x7F" },
        { 0x0080, "\xC2\x80" },
        { 0x00E9, "\xC3\xA9" },
        { 0x07FF, "\xDF\xBF" },
        { 0x0800, "\xE0\xA0\x80" },
        { 0x4E2D, "\xE4\xB8\xAD" },
        { 0xD800, "\xED\xA0\x80" }, // a surrogate half is converted like any unit
        { 0xFFFF, "\xEF\xBF\xBF" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        char out[3] = {};
        const int n = unicode2utf8(c.unit, out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes);
    }
}

TEST_F(DescriptorsTest, WalkStopsAtZeroLengthOrACutDescriptorAndTablesEveryType)
{
    struct WalkCase {
        const char* name;
        Bytes chain;
        std::vector<std::string> titles;
    };
    Bytes truncatedEndpoint(kEndpoint.begin(), kEndpoint.begin() + 5);
    const WalkCase cases[] = {
        { "zero-length-stops", concat({ kInterface, { 0x00, 0x05 }, kEndpoint }), { kInterfaceTitle } },
        { "cut-descriptor-ends-the-walk", concat({ kInterface, truncatedEndpoint }),
            { kInterfaceTitle, parse_title("Endpoint Descriptor (cut)") } },
        { "lone-byte-at-end", concat({ kInterface, { 0x07 } }), { kInterfaceTitle } },
        { "class-descriptor-tabled", concat({ kHid, kEndpoint }), { kHidTitle, kEndpointTitle } },
        { "unassigned-type-tabled-by-number", concat({ { 0x03, 0x42, 0x00 }, kInterface }),
            { parse_title("Descriptor 0x42"), kInterfaceTitle } },
        { "empty", {}, {} },
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titles(walk(c.chain)), c.titles);
    }
}

TEST_F(DescriptorsTest, ZeroLengthDescriptorKeepsItsEndpointUnregistered)
{
    walk(concat({ kInterface, { 0x00, 0x05 }, kEndpoint }));
    PointInfo info {};
    EXPECT_EQ(parser->getPointInfo(kDeviceAddress, 1, &info), 0);
}

// Lines of each table kind; every table the walk makes must have its full shape.
// (the 7-byte endpoint of these chains; a 9-byte one has two more)
const std::map<std::string, size_t> kLinesPerTable = {
    { kDeviceTitle, 15 },
    { kConfigTitle, 9 },
    { kLanguageTitle, 4 },
    { kStringTitle, 4 },
    { kInterfaceTitle, 10 },
    { kEndpointTitle, 16 },
    { kHidTitle, 8 },
};

// A table of a descriptor cut short: its title says so and its last line tells how much of it
// there was.
void expect_cut_table(const RenderedTable& t, size_t have, size_t bLength)
{
    ASSERT_EQ(t.title.size(), 1u);
    EXPECT_NE(t.title[0].find(" (cut){35/38} | "), std::string::npos) << t.title[0];
    ASSERT_FALSE(t.lines.empty());
    const std::string cutLine
        = "t:cut short{33/0} | t:" + std::to_string(have) + " of " + std::to_string(bLength) + " bytes{33/0} | ";
    EXPECT_EQ(t.lines.back().substr(0, cutLine.size()), cutLine);
}

// A descriptor of a generated chain: where it begins and ends, and whether its bLength is 0
// (the walk stops there, whether or not its header was cut).
struct Piece {
    size_t start;
    size_t end;
    bool zeroLength;
};

// The tables a walk over the first n bytes of the chain must make: every whole descriptor up to
// the first of bLength 0, and the one cut at n when its header is there. Fills cutAt with the
// index of the cut table (or -1).
size_t expected_tables(const std::vector<Piece>& pieces, size_t n, int* cutAt)
{
    size_t count = 0;
    *cutAt = -1;
    for (const Piece& p : pieces) {
        if (p.start + 2 > n || p.zeroLength)
            break;
        if (p.end > n) {
            *cutAt = static_cast<int>(count);
            return count + 1;
        }
        ++count;
    }
    return count;
}

// Walks the first n bytes of chain, made of pieces, through walkBytes: the tables
// expected_tables() names, each a record with one title line, the cut one (its index in *cutAt)
// saying how far it went. The tables in *tables.
template <class Walk>
void walk_prefix(Walk walkBytes, const Bytes& chain, const std::vector<Piece>& pieces, size_t n,
    std::vector<RenderedTable>* tables, int* cutAt)
{
    const size_t expected = expected_tables(pieces, n, cutAt);
    *tables = walkBytes(Bytes(chain.begin(), chain.begin() + static_cast<long>(n)));
    ASSERT_EQ(tables->size(), expected);
    for (size_t i = 0; i < tables->size(); ++i) {
        const RenderedTable& t = (*tables)[i];
        ASSERT_TRUE(t.isRecord);
        ASSERT_EQ(t.title.size(), 1u);
        if (static_cast<int>(i) == *cutAt)
            expect_cut_table(t, n - pieces[i].start, pieces[i].end - pieces[i].start);
    }
}

TEST_F(DescriptorsTest, TruncatedChainsOfEveryLengthGiveWholeTablesAndTheCutOneAsFarAsItGoes)
{
    Bytes chain = concat({ kDevice, kConfig });
    std::vector<Piece> pieces = { { 0, kDevice.size(), false }, { kDevice.size(), chain.size(), false } };
    while (chain.size() <= 300) {
        for (const Bytes* d : { &kInterface, &kHid, &kEndpoint }) {
            const size_t start = chain.size();
            chain.insert(chain.end(), d->begin(), d->end());
            pieces.push_back({ start, chain.size(), false });
        }
    }
    request(0x0200);
    for (size_t n = 0; n <= 300; ++n) {
        SCOPED_TRACE(n);
        int cutAt = -1;
        std::vector<RenderedTable> tables;
        ASSERT_NO_FATAL_FAILURE(
            walk_prefix([this](const Bytes& b) { return walk(b); }, chain, pieces, n, &tables, &cutAt));
        for (size_t i = 0; i < tables.size(); ++i) {
            const RenderedTable& t = tables[i];
            if (static_cast<int>(i) == cutAt) {
                // Header, bLength, then one line per field present (a few fields have
                // sub-field lines), then the cut line: never more than the whole table.
                EXPECT_GE(t.lines.size(), 3u);
            } else {
                EXPECT_EQ(t.lines.size(), kLinesPerTable.at(t.title[0]));
            }
        }
    }
}

// The first read of every enumeration asks for 8 bytes of the 18-byte device descriptor; hosts
// read a string's first 2 bytes for its length. Both are tabled with the fields they hold.
TEST_F(DescriptorsTest, DescriptorsCutByWLengthOrAShortAnswerShowTheirFieldsAndSaySo)
{
    struct CutCase {
        const char* name;
        uint16_t wValue;
        uint16_t wLength;
        Bytes bytes;
        std::string title;
        std::vector<std::string> lines; // after the header
    };
    const auto then = [](std::vector<std::string> lines, const std::string& last) {
        lines.push_back(last);
        return lines;
    };
    const CutCase cases[] = {
        { "device-first-8-bytes", 0x0100, 8, Bytes(kDevice.begin(), kDevice.begin() + 8),
            parse_title("Device Descriptor (cut)"),
            then(kDeviceFirst8, "t:cut short{33/0} | t:8 of 18 bytes{33/0} | t:wLength 8{33/0}") },
        // idVendor needs both its bytes: a 9-byte read ends the table at bMaxPacketSize0.
        { "device-answer-ended-inside-a-word", 0x0100, 64, Bytes(kDevice.begin(), kDevice.begin() + 9),
            parse_title("Device Descriptor (cut)"),
            then(kDeviceFirst8, "t:cut short{33/0} | t:9 of 18 bytes{33/0} | t:the answer ended{33/0}") },
        { "string-length-read", 0x0302, 2, { 0x1A, 0x03 }, parse_title("String Descriptor (cut)"),
            { "c:bLength{33/0} | t:0x1a{33/0} | t:length:26{33/0}",
                "t:bDescriptorType{33/0} | t:0x03{33/0} | t: {33/0}",
                "t:cut short{33/0} | t:2 of 26 bytes{33/0} | t:wLength 2{33/0}" } },
        { "string-cut-inside", 0x0302, 7, { 0x1A, 0x03, 'K', 0, 's', 0, 'o' }, parse_title("String Descriptor (cut)"),
            { "c:bLength{33/0} | t:0x1a{33/0} | t:length:26{33/0}",
                "t:bDescriptorType{33/0} | t:0x03{33/0} | t: {33/0}",
                "t:wData | t:Ks | t: ", "t:cut short{33/0} | t:7 of 26 bytes{33/0} | t:wLength 7{33/0}" } },
        { "configuration-cut-by-wlength", 0x0200, 5, Bytes(kConfig.begin(), kConfig.begin() + 5),
            parse_title("Config Descriptor (cut)"),
            { "c:bLength{33/0} | t:0x09{33/0} | t:length:9{33/0}", "t:bDescriptorType{33/0} | t:0x02{33/0} | t: {33/0}",
                "t:wTotalLength{33/0} | t:0x0022{33/0} | t: {33/0}",
                "t:bNumInterfaces{33/0} | t:0x01{33/0} | t: {33/0}",
                "t:cut short{33/0} | t:5 of 9 bytes{33/0} | t:wLength 5{33/0}" } },
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        request(c.wValue);
        parser->setup.wLength = c.wLength;
        std::vector<RenderedTable> tables = walk(c.bytes);
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_EQ(tables[0].title, std::vector<std::string> { c.title });
        std::vector<std::string> expected = { parse_header_line() };
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(tables[0].lines, expected);
    }
    // An endpoint cut before its packet size is tabled but never registered.
    request(0x0200);
    walk(Bytes(kEndpoint.begin(), kEndpoint.begin() + 5));
    PointInfo info {};
    EXPECT_EQ(parser->getPointInfo(kDeviceAddress, 1, &info), 0);
}

// Descriptor types other than the five standard ones are tabled under their names; the numbers
// a class defines for itself are named by the class of the interface before them.
TEST_F(DescriptorsTest, EveryOtherDescriptorIsTabledUnderItsName)
{
    struct NameCase {
        const char* what;
        Bytes chain; // its last descriptor is the one named
        std::string name;
    };
    const Bytes qualifier = { 0x0A, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00 };
    const Bytes association = { 0x08, 0x0B, 0x00, 0x02, 0x01, 0x00, 0x20, 0x00 };
    const Bytes dfuInterface = { 0x09, 0x04, 0x00, 0x00, 0x00, 0xFE, 0x01, 0x02, 0x00 };
    const Bytes dfuFunctional = { 0x09, 0x21, 0x0B, 0xFF, 0x00, 0x00, 0x10, 0x10, 0x01 };
    const Bytes audioInterface = { 0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00 };
    const Bytes cdcInterface = { 0x09, 0x04, 0x00, 0x00, 0x01, 0x02, 0x02, 0x01, 0x00 };
    const Bytes csInterface = { 0x05, 0x24, 0x00, 0x10, 0x01 };
    const Bytes csEndpoint = { 0x07, 0x25, 0x01, 0x00, 0x00, 0x00, 0x00 };
    const Bytes hub = { 0x09, 0x29, 0x04, 0x00, 0x00, 0x32, 0x64, 0x00, 0xFF };
    const Bytes bos = { 0x05, 0x0F, 0x0C, 0x00, 0x01 };
    const Bytes capability = { 0x07, 0x10, 0x02, 0x02, 0x00, 0x00, 0x00 };
    const NameCase cases[] = {
        { "device-qualifier", qualifier, "Device Qualifier Descriptor" },
        { "other-speed-configuration", { 0x09, 0x07, 0x09, 0x00, 0x00, 0x01, 0x00, 0x80, 0x32 },
            "Other Speed Config Descriptor" },
        { "interface-association", association, "Interface Association Descriptor" },
        { "bos", bos, "BOS Descriptor" },
        { "device-capability", capability, "Device Capability Descriptor" },
        { "hid-under-hid", concat({ kInterface, kHid }), "HID Descriptor" },
        { "dfu-functional", concat({ dfuInterface, dfuFunctional }), "DFU Functional Descriptor" },
        { "audio-cs-interface", concat({ audioInterface, csInterface }), "Audio Interface Descriptor" },
        { "audio-cs-endpoint", concat({ audioInterface, kEndpoint, csEndpoint }), "Audio Endpoint Descriptor" },
        { "cdc-functional", concat({ cdcInterface, csInterface }), "CDC Functional Descriptor" },
        { "cs-interface-of-no-known-class", csInterface, "Class-Specific Interface Descriptor" },
        { "hub", hub, "Hub Descriptor" },
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        request(0x0200);
        std::vector<RenderedTable> tables = walk(c.chain);
        ASSERT_FALSE(tables.empty());
        const RenderedTable& last = tables.back();
        EXPECT_EQ(last.title, std::vector<std::string> { parse_title(c.name) });
        ASSERT_GE(last.lines.size(), 4u);
        // Its type line names it too.
        EXPECT_EQ(last.lines[2].substr(last.lines[2].rfind(" | ")), " | t:" + c.name + "{33/0}");
    }
}

TEST_F(DescriptorsTest, RandomChainsOfEveryLengthStayInsideTheirBytes)
{
    const uint32_t seed = 20240611;
    std::mt19937 rng(seed);
    SCOPED_TRACE(seed);
    for (size_t n = 0; n <= 300; ++n) {
        SCOPED_TRACE(n);
        request(n % 2 ? 0x0301 : 0x0300);
        // Structured: descriptors of random length (0 now and then) and type 1 to 6, random
        // bodies, cut at n; the generator knows which the walk must turn into tables.
        Bytes chain;
        std::vector<Piece> pieces;
        while (chain.size() < n) {
            const uint8_t length = rng() % 16 == 0 ? 0 : static_cast<uint8_t>(2 + rng() % 60);
            const uint8_t type = static_cast<uint8_t>(1 + rng() % 6);
            const size_t start = chain.size();
            chain.push_back(length);
            chain.push_back(type);
            for (int i = 2; i < length; ++i)
                chain.push_back(static_cast<uint8_t>(rng()));
            pieces.push_back({ start, chain.size(), length == 0 });
        }
        int cutAt = -1;
        std::vector<RenderedTable> tables;
        ASSERT_NO_FATAL_FAILURE(
            walk_prefix([this](const Bytes& b) { return walk(b); }, chain, pieces, n, &tables, &cutAt));

        // Unstructured: any bytes at all.
        Bytes noise(n);
        for (unsigned char& b : noise)
            b = static_cast<uint8_t>(rng());
        for (const RenderedTable& t : walk(noise)) {
            ASSERT_TRUE(t.isRecord);
            ASSERT_EQ(t.title.size(), 1u);
        }
    }
}

} // namespace

namespace
{

// The lines of a descriptor's table after its header, bLength and type lines.
std::vector<std::string> field_lines(const RenderedTable& t)
{
    return t.lines.size() > 3 ? std::vector<std::string>(t.lines.begin() + 3, t.lines.end())
                              : std::vector<std::string>();
}

std::string line(const std::string& key, const std::string& value, const std::string& desc = " ")
{
    return "t:" + key + "{33/0} | t:" + value + "{33/0} | t:" + desc + "{33/0}";
}

} // namespace

// Descriptors beyond the standard five are tabled field by field as their specifications lay
// them out, each field only where its bytes are there; a class's numbers read by the class of
// the interface they follow. Bytes worked out by hand from USB 2.0 chapters 9.6 and 11.23, USB
// 3.2 chapter 9.6.2, HID 1.11, DFU 1.1, CDC 1.2, Audio 1.0 and 2.0 and MIDI 1.0.
TEST_F(DescriptorsTest, DescriptorsAreTabledByTheirLayouts)
{
    const Bytes cdcInterface = { 0x09, 0x04, 0x00, 0x00, 0x01, 0x02, 0x02, 0x01, 0x00 };
    const Bytes audioControl1 = { 0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00 };
    const Bytes audioStreaming1 = { 0x09, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00 };
    const Bytes audioControl2 = { 0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x20, 0x00 };
    const Bytes midi = { 0x09, 0x04, 0x01, 0x00, 0x02, 0x01, 0x03, 0x00, 0x00 };
    const Bytes dfuInterface = { 0x09, 0x04, 0x00, 0x00, 0x00, 0xFE, 0x01, 0x02, 0x00 };
    struct LayoutCase {
        const char* what;
        Bytes chain; // its last descriptor is the one checked
        std::vector<std::string> lines;
    };
    const LayoutCase cases[] = {
        { "device-qualifier", { 0x0A, 0x06, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0x01, 0x00 },
            { line("bcdUSB", "0x0200", "2.00"), line("bDeviceClass", "0xef", "Miscellaneous"),
                line("bDeviceSubClass", "0x02"), line("bDeviceProtocol", "0x01"), line("bMaxPacketSize0", "0x40"),
                line("bNumConfigurations", "0x01"), line("bReserved", "0x00") } },
        { "interface-association", { 0x08, 0x0B, 0x00, 0x04, 0x01, 0x00, 0x20, 0x00 },
            { line("bFirstInterface", "0x00"), line("bInterfaceCount", "0x04"), line("bFunctionClass", "0x01", "Audio"),
                line("bFunctionSubClass", "0x00"), line("bFunctionProtocol", "0x20"), line("iFunction", "0x00") } },
        { "bos", { 0x05, 0x0F, 0x16, 0x00, 0x02 }, { line("wTotalLength", "0x0016"), line("bNumDeviceCaps", "0x02") } },
        { "usb-2.0-extension", { 0x07, 0x10, 0x02, 0x02, 0x00, 0x00, 0x00 },
            { line("bDevCapabilityType", "0x02", "USB 2.0 Extension"), line("bmAttributes", "0x00000002", "LPM") } },
        { "container-id",
            { 0x14, 0x10, 0x04, 0x00, 0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                0xDD, 0xEE, 0xFF },
            { line("bDevCapabilityType", "0x04", "Container ID"), line("bReserved", "0x00"),
                line("ContainerID", "00112233-4455-6677-8899-aabbccddeeff") } },
        { "hid", concat({ kInterface, kHid }),
            { line("bcdHID", "0x0111", "1.11"), line("bCountryCode", "0x00"), line("bNumDescriptors", "0x01"),
                line("bDescriptorType", "0x22", "HID Report Descriptor"), line("wDescriptorLength", "0x0034") } },
        { "dfu-functional", concat({ dfuInterface, { 0x09, 0x21, 0x09, 0x00, 0xFF, 0x00, 0x08, 0x00, 0x01 } }),
            { line("bmAttributes", "0x09", "download, will detach"), line("wDetachTimeOut", "0xff00"),
                line("wTransferSize", "0x0800"), line("bcdDFUVersion", "0x0100", "1.00") } },
        { "hub-of-4-ports", { 0x09, 0x29, 0x04, 0x09, 0x00, 0x32, 0x64, 0x00, 0xFF },
            { line("bNbrPorts", "0x04"), line("wHubCharacteristics", "0x0009", "per-port power, per-port over-current"),
                line("bPwrOn2PwrGood", "0x32", "100 ms"), line("bHubContrCurrent", "0x64"),
                line("DeviceRemovable, PortPwrCtrlMask", "00 FF") } },
        { "cdc-header", concat({ cdcInterface, { 0x05, 0x24, 0x00, 0x10, 0x01 } }),
            { line("bDescriptorSubtype", "0x00", "Header"), line("bcdCDC", "0x0110", "1.10") } },
        { "cdc-acm", concat({ cdcInterface, { 0x04, 0x24, 0x02, 0x06 } }),
            { line("bDescriptorSubtype", "0x02", "Abstract Control Management"),
                line("bmCapabilities", "0x06", "line coding, send break") } },
        { "cdc-union", concat({ cdcInterface, { 0x05, 0x24, 0x06, 0x00, 0x01 } }),
            { line("bDescriptorSubtype", "0x06", "Union"), line("bControlInterface", "0x00"),
                line("bSubordinateInterface", "01") } },
        { "uac1-input-terminal",
            concat({ audioControl1, { 0x0C, 0x24, 0x02, 0x01, 0x01, 0x02, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00 } }),
            { line("bDescriptorSubtype", "0x02", "Input Terminal"), line("bTerminalID", "0x01"),
                line("wTerminalType", "0x0201", "Microphone"), line("bAssocTerminal", "0x00"),
                line("bNrChannels", "0x02"), line("wChannelConfig", "0x0003"), line("iChannelNames", "0x00"),
                line("iTerminal", "0x00") } },
        { "uac1-format-type-i-48k",
            concat({ audioStreaming1, { 0x0B, 0x24, 0x02, 0x01, 0x02, 0x02, 0x10, 0x01, 0x80, 0xBB, 0x00 } }),
            { line("bDescriptorSubtype", "0x02", "Format Type"), line("bFormatType", "0x01"),
                line("bNrChannels", "0x02"), line("bSubframeSize", "0x02"), line("bBitResolution", "0x10"),
                line("bSamFreqType", "0x01"), line("tSamFreq", "0x00bb80", "48000 Hz") } },
        { "uac1-as-general", concat({ audioStreaming1, { 0x07, 0x24, 0x01, 0x01, 0x01, 0x01, 0x00 } }),
            { line("bDescriptorSubtype", "0x01", "AS General"), line("bTerminalLink", "0x01"), line("bDelay", "0x01"),
                line("wFormatTag", "0x0001", "PCM") } },
        { "uac2-clock-source", concat({ audioControl2, { 0x08, 0x24, 0x0A, 0x04, 0x03, 0x07, 0x00, 0x00 } }),
            { line("bDescriptorSubtype", "0x0a", "Clock Source"), line("bClockID", "0x04"),
                line("bmAttributes", "0x03", "internal programmable"), line("bmControls", "0x07"),
                line("bAssocTerminal", "0x00"), line("iClockSource", "0x00") } },
        { "uac2-header-is-not-uac1",
            concat({ audioControl2, { 0x09, 0x24, 0x01, 0x00, 0x02, 0x04, 0x5D, 0x00, 0x00 } }),
            { line("bDescriptorSubtype", "0x01", "Header"), line("bcdADC", "0x0200", "2.00"), line("bCategory", "0x04"),
                line("wTotalLength", "0x005d"), line("bmControls", "0x00") } },
        { "midi-in-jack", concat({ midi, { 0x06, 0x24, 0x02, 0x02, 0x02, 0x06 } }),
            { line("bDescriptorSubtype", "0x02", "MIDI In Jack"), line("bJackType", "0x02", "External"),
                line("bJackID", "0x02"), line("iJack", "0x06") } },
        // A subtype no layout knows keeps its bytes.
        { "cdc-unknown-subtype", concat({ cdcInterface, { 0x05, 0x24, 0x7E, 0x01, 0x02 } }),
            { line("bytes", "7E 01 02") } },
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        request(0x0200);
        parser->setup.wLength = 0xFF;
        std::vector<RenderedTable> tables = walk(c.chain);
        ASSERT_FALSE(tables.empty());
        EXPECT_EQ(field_lines(tables.back()), c.lines);
    }

    // Cut inside wDetachTimeOut: the fields before it, then the cut line.
    request(0x0200);
    parser->setup.wLength = 13;
    std::vector<RenderedTable> cut = walk(concat({ dfuInterface, { 0x09, 0x21, 0x09, 0x00 } }));
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(field_lines(cut[1]),
        (std::vector<std::string> {
            line("bmAttributes", "0x09", "download, will detach"), line("cut short", "4 of 9 bytes", "wLength 13") }));
}
