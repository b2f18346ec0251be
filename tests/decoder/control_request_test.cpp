// SPDX-License-Identifier: BSD-3-Clause
// SETUP request tables and the Enumeration View table chain, rendered through the row record path
// the Enumeration View paints from, and compared line by line with tables worked out by hand from
// the request bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "decoder/dataparse.h"
#include "decoder/usb_names.h"
#include "tests/decoder/parse_view_text.h"
#include "tests/support/temp_cwd.h"

namespace
{

class ControlRequestTest : public ::testing::Test
{
protected:
    // The capture data file belongs to the decoder's owner, which closes it.
    ~ControlRequestTest() override { parser->close_data_file(); }

    // A decoder with nothing learned, for the next case.
    void fresh_parser()
    {
        parser->close_data_file();
        parser.reset(new dataParse(nullptr));
    }

    TempCwd cwd; // the decoder creates data/capusbdata.tavlo
    std::unique_ptr<dataParse> parser { new dataParse(nullptr) };
};

SetupDataPackage request_from(const unsigned char (&bytes)[8])
{
    SetupDataPackage request;
    std::memcpy(&request, bytes, sizeof(request));
    return request;
}

struct RequestCase {
    const char* name;
    unsigned char bytes[8];
    std::vector<std::string> title;
    std::vector<std::string> lines;
};

const std::string kPlaceholderTitle = "t:  | t:  | t: ";

const RequestCase kRequestCases[] = {
    { "get-device-descriptor", { 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00 }, { parse_title("Standard Request") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x80{33/0} | t: {33/0}", "t:     Recipient | u8:0 | t:Device",
            "t:     Type | u8:0 | t:Standard", "t:     Direction | u8:1 | t:Device To Host",
            "c:bRequest{33/0} | t:0x06{33/0} | t:Get Descriptor{33/0}", "c:wValue{33/0} | t:0x0100{33/0} | t: {33/0}",
            "t:     index | u8:0 | t: ", "t:     type | u8:1 | t:Device Descriptor",
            "c:wIndex{33/0} | t:0x0000{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x0012{33/0} | t: {33/0}" } },
    { "set-address", { 0x00, 0x05, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00 }, { parse_title("Standard Request") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x00{33/0} | t: {33/0}", "t:     Recipient | u8:0 | t:Device",
            "t:     Type | u8:0 | t:Standard", "t:     Direction | u8:0 | t:Host To Device",
            "c:bRequest{33/0} | t:0x05{33/0} | t:Set Address{33/0}",
            "c:wValue{33/0} | t:0x0003{33/0} | t:Address:3{33/0}", "c:wIndex{33/0} | t:0x0000{33/0} | t: {33/0}",
            "c:wLength{33/0} | t:0x0000{33/0} | t: {33/0}" } },
    // A class request to an interface no descriptor announced: its number, and no standard
    // meaning for its wValue (HID Set Report shares the code of Set Configuration).
    { "class-request-of-unknown-class", { 0x21, 0x09, 0x00, 0x02, 0x00, 0x00, 0x08, 0x00 },
        { parse_title("Class Request") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x21{33/0} | t: {33/0}", "t:     Recipient | u8:1 | t:Interface",
            "t:     Type | u8:1 | t:Class", "t:     Direction | u8:0 | t:Host To Device",
            "c:bRequest{33/0} | t:0x09{33/0} | t:0x09{33/0}", "c:wValue{33/0} | t:0x0200{33/0} | t: {33/0}",
            "c:wIndex{33/0} | t:0x0000{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x0008{33/0} | t: {33/0}" } },
    { "unnamed-request-2", { 0x02, 0x02, 0x00, 0x00, 0x81, 0x00, 0x00, 0x00 }, { parse_title("Standard Request") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x02{33/0} | t: {33/0}", "t:     Recipient | u8:2 | t:EndPoint",
            "t:     Type | u8:0 | t:Standard", "t:     Direction | u8:0 | t:Host To Device",
            "c:bRequest{33/0} | t:0x02{33/0} | t: {33/0}", "c:wValue{33/0} | t:0x0000{33/0} | t: {33/0}",
            "c:wIndex{33/0} | t:0x0081{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x0000{33/0} | t: {33/0}" } },
    { "recipient-31", { 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00 }, { parse_title("Standard Request") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x1f{33/0} | t: {33/0}", "t:     Recipient | u8:31 | t: ",
            "t:     Type | u8:0 | t:Standard", "t:     Direction | u8:0 | t:Host To Device",
            "c:bRequest{33/0} | t:0x00{33/0} | t:Get Status{33/0}", "c:wValue{33/0} | t:0x0000{33/0} | t: {33/0}",
            "c:wIndex{33/0} | t:0x0000{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x0002{33/0} | t: {33/0}" } },
    { "reserved-type-3", { 0x60, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }, { kPlaceholderTitle },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x60{33/0} | t: {33/0}", "t:     Recipient | u8:0 | t:Device",
            "t:     Type | u8:3 | t: ", "t:     Direction | u8:0 | t:Host To Device",
            "c:bRequest{33/0} | t:0x01{33/0} | t:0x01{33/0}", "c:wValue{33/0} | t:0x0000{33/0} | t: {33/0}",
            "c:wIndex{33/0} | t:0x0000{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x0000{33/0} | t: {33/0}" } },
    { "vendor-request", { 0xC0, 0x33, 0x01, 0x00, 0x02, 0x00, 0x40, 0x00 }, { parse_title("Vendor Request") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0xc0{33/0} | t: {33/0}", "t:     Recipient | u8:0 | t:Device",
            "t:     Type | u8:2 | t:Vendor", "t:     Direction | u8:1 | t:Device To Host",
            "c:bRequest{33/0} | t:0x33{33/0} | t:0x33{33/0}", "c:wValue{33/0} | t:0x0001{33/0} | t: {33/0}",
            "c:wIndex{33/0} | t:0x0002{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x0040{33/0} | t: {33/0}" } },
    { "language-id-table", { 0x80, 0x06, 0x00, 0x03, 0x00, 0x00, 0xFF, 0x00 }, { parse_title("Standard Request") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x80{33/0} | t: {33/0}", "t:     Recipient | u8:0 | t:Device",
            "t:     Type | u8:0 | t:Standard", "t:     Direction | u8:1 | t:Device To Host",
            "c:bRequest{33/0} | t:0x06{33/0} | t:Get Descriptor{33/0}", "c:wValue{33/0} | t:0x0300{33/0} | t: {33/0}",
            "t:     index | u8:0 | t: ", "t:     type | u8:3 | t:Language ID Descriptor",
            "c:wIndex{33/0} | t:0x0000{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x00ff{33/0} | t: {33/0}" } },
    { "string-2", { 0x80, 0x06, 0x02, 0x03, 0x09, 0x04, 0xFF, 0x00 }, { parse_title("Standard Request") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x80{33/0} | t: {33/0}", "t:     Recipient | u8:0 | t:Device",
            "t:     Type | u8:0 | t:Standard", "t:     Direction | u8:1 | t:Device To Host",
            "c:bRequest{33/0} | t:0x06{33/0} | t:Get Descriptor{33/0}", "c:wValue{33/0} | t:0x0302{33/0} | t: {33/0}",
            "t:     index | u8:2 | t: ", "t:     type | u8:3 | t:String Descriptor",
            "c:wIndex{33/0} | t:0x0409{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x00ff{33/0} | t: {33/0}" } },
    { "hid-report-descriptor", { 0x81, 0x06, 0x00, 0x22, 0x00, 0x00, 0x74, 0x00 }, { parse_title("Standard Request") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x81{33/0} | t: {33/0}", "t:     Recipient | u8:1 | t:Interface",
            "t:     Type | u8:0 | t:Standard", "t:     Direction | u8:1 | t:Device To Host",
            "c:bRequest{33/0} | t:0x06{33/0} | t:Get Descriptor{33/0}", "c:wValue{33/0} | t:0x2200{33/0} | t: {33/0}",
            "t:     index | u8:0 | t: ", "t:     type | u8:34 | t:HID Report Descriptor",
            "c:wIndex{33/0} | t:0x0000{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x0074{33/0} | t: {33/0}" } },
};

TEST_F(ControlRequestTest, SetupTablesMatchTheRequestBytes)
{
    for (const RequestCase& c : kRequestCases) {
        SCOPED_TRACE(c.name);
        parseTableNode* returned = parser->SetupDataPackageProc(request_from(c.bytes));
        ASSERT_NE(returned, nullptr);
        std::vector<RenderedTable> tables = take_parse_tables(*parser);
        ASSERT_EQ(tables.size(), 1u);
        ASSERT_TRUE(tables[0].isRecord);
        EXPECT_EQ(tables[0].title, c.title);
        EXPECT_EQ(tables[0].lines, c.lines);
    }
}

TEST_F(ControlRequestTest, FinishedTablesChainOldestFirstAndAreTakenOnce)
{
    const unsigned char setAddress[8] = { 0x00, 0x05, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00 };
    const unsigned char setConfig[8] = { 0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00 };
    parseTableNode* first = parser->SetupDataPackageProc(request_from(setAddress));
    parseTableNode* second = parser->SetupDataPackageProc(request_from(setConfig));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(parser->parseTitle, nullptr);
    EXPECT_EQ(parser->parseTable, nullptr);
    ASSERT_EQ(parser->parseList, first);
    ASSERT_EQ(first->next, second);

    std::vector<RenderedTable> tables = take_parse_tables(*parser);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].lines.at(6), "c:wValue{33/0} | t:0x0007{33/0} | t:Address:7{33/0}");
    EXPECT_EQ(tables[1].lines.at(6), "c:wValue{33/0} | t:0x0001{33/0} | t:Config:1{33/0}");
    EXPECT_EQ(parser->takeParseList(), nullptr);
}

TEST_F(ControlRequestTest, AbsentFieldsBecomePlaceholdersAndEmptyTablesStillCarryBothLists)
{
    parser->imageParseParamPush(nullptr, create_data_info(1, "x", D_TEXT, 0, 33), nullptr);
    parser->imageParseInfoPush(nullptr, nullptr, nullptr);
    ASSERT_NE(parser->imageParsePush(), nullptr);
    // A table closed with nothing pushed must not hand the Enumeration View a missing list.
    parseTableNode* empty = parser->imageParsePush();
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(empty->title, nullptr);
    EXPECT_NE(empty->table, nullptr);

    std::vector<RenderedTable> tables = take_parse_tables(*parser);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].title, std::vector<std::string> { kPlaceholderTitle });
    EXPECT_EQ(tables[0].lines, std::vector<std::string> { "t:  | t:x{33/0} | t: " });
    ASSERT_TRUE(tables[1].isRecord);
    EXPECT_TRUE(tables[1].title.empty());
    EXPECT_TRUE(tables[1].lines.empty());
}

// Descriptors as a device at some address answers them; the walk teaches the class registry.
std::vector<unsigned char> device_descriptor(uint8_t cls, uint8_t sub, uint8_t proto)
{
    return { 18, 1, 0x00, 0x02, cls, sub, proto, 64, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 1, 2, 3, 1 };
}

// A configuration with one interface of the given class and its interrupt IN endpoint 0x81.
std::vector<unsigned char> configuration(uint8_t number, uint8_t cls, uint8_t sub, uint8_t proto)
{
    return { 9, 2, 25, 0, 1, 1, 0, 0x80, 50, 9, 4, number, 0, 1, cls, sub, proto, 0, 7, 5, 0x81, 3, 8, 0, 10 };
}

struct ClassRequestCase {
    const char* name;
    uint8_t learnedAt; // device address whose descriptors were walked
    std::vector<unsigned char> descriptors;
    uint8_t askedAt; // device address of the request
    unsigned char bytes[8];
    const char* named; // the bRequest description
    const char* literalRuleName; // what naming by the standard table alone showed
};

// Each request's name comes from the class of what it addresses, at its own device address.
TEST_F(ControlRequestTest, ClassRequestsAreNamedByTheAddressedClass)
{
    const ClassRequestCase cases[] = {
        { "hid-set-idle", 5, configuration(0, 3, 1, 2), 5, { 0x21, 0x0A, 0, 0, 0, 0, 0, 0 }, "Set Idle",
            "Get Interface" },
        { "hid-set-report", 5, configuration(0, 3, 0, 0), 5, { 0x21, 0x09, 0, 2, 0, 0, 1, 0 }, "Set Report",
            "Set Configuration" },
        { "hid-get-report", 5, configuration(0, 3, 0, 0), 5, { 0xA1, 0x01, 0, 1, 0, 0, 8, 0 }, "Get Report",
            "Clear Feature" },
        { "endpoint-recipient-takes-its-interface", 5, configuration(2, 3, 0, 0), 5,
            { 0xA2, 0x01, 0, 1, 0x81, 0, 8, 0 }, "Get Report", "Clear Feature" },
        { "endpoint-without-descriptor", 5, configuration(2, 3, 0, 0), 5, { 0xA2, 0x01, 0, 1, 0x82, 0, 8, 0 }, "0x01",
            "Clear Feature" },
        { "other-interface-unknown", 5, configuration(0, 3, 0, 0), 5, { 0x21, 0x0A, 0, 0, 1, 0, 0, 0 }, "0x0a",
            "Get Interface" },
        { "other-address-unknown", 5, configuration(0, 3, 0, 0), 6, { 0x21, 0x0A, 0, 0, 0, 0, 0, 0 }, "0x0a",
            "Get Interface" },
        { "vendor-is-a-number", 5, configuration(0, 3, 0, 0), 5, { 0x41, 0x01, 0, 0, 0, 0, 0, 0 }, "0x01",
            "Clear Feature" },
        { "hub-port-clear-tt-buffer", 2, device_descriptor(9, 0, 1), 2, { 0x23, 0x08, 0x81, 0, 1, 0, 0, 0 },
            "Clear TT Buffer", "Get Configuration" },
        { "hub-get-hub-descriptor", 2, device_descriptor(9, 0, 1), 2, { 0xA0, 0x06, 0, 0x29, 0, 0, 0x47, 0 },
            "Get Descriptor", "Get Descriptor" },
        // Recipient Other is a hub's port (CLEAR_TT_BUFFER is 0x23 0x08), whatever class the
        // descriptors told for the device at that address.
        { "other-recipient-is-a-hub-port-whatever-the-device", 2, device_descriptor(0, 0, 0), 2,
            { 0x23, 0x08, 0, 0, 1, 0, 0, 0 }, "Clear TT Buffer", "Get Configuration" },
        { "mass-storage-get-max-lun", 7, configuration(0, 8, 6, 0x50), 7, { 0xA1, 0xFE, 0, 0, 0, 0, 1, 0 },
            "Get Max LUN", " " },
        { "mass-storage-reset", 7, configuration(0, 8, 6, 0x50), 7, { 0x21, 0xFF, 0, 0, 0, 0, 0, 0 },
            "Mass Storage Reset", " " },
        { "cdc-set-line-coding", 8, configuration(0, 2, 2, 1), 8, { 0x21, 0x20, 0, 0, 0, 0, 7, 0 }, "Set Line Coding",
            " " },
        { "cdc-control-line-state", 8, configuration(0, 2, 2, 1), 8, { 0x21, 0x22, 3, 0, 0, 0, 0, 0 },
            "Set Control Line State", " " },
        { "audio-1-set-cur", 9, configuration(1, 1, 2, 0), 9, { 0x21, 0x01, 0, 1, 1, 2, 1, 0 }, "Set Cur",
            "Clear Feature" },
        { "audio-1-get-max", 9, configuration(1, 1, 2, 0), 9, { 0xA1, 0x83, 0, 1, 1, 2, 2, 0 }, "Get Max", " " },
        { "audio-2-cur", 9, configuration(1, 1, 2, 0x20), 9, { 0xA1, 0x01, 0, 1, 1, 2, 2, 0 }, "Cur", "Clear Feature" },
        { "audio-2-has-no-get-max", 9, configuration(1, 1, 2, 0x20), 9, { 0xA1, 0x83, 0, 1, 1, 2, 2, 0 }, "0x83", " " },
        { "dfu-detach", 11, configuration(0, 0xFE, 1, 1), 11, { 0x21, 0x00, 0xFF, 0, 0, 0, 0, 0 }, "DFU Detach",
            "Get Status" },
        { "dfu-get-status", 11, configuration(0, 0xFE, 1, 2), 11, { 0xA1, 0x03, 0, 0, 0, 0, 6, 0 }, "DFU Get Status",
            "Set Feature" },
        { "application-class-not-dfu", 11, configuration(0, 0xFE, 2, 0), 11, { 0xA1, 0x03, 0, 0, 0, 0, 6, 0 }, "0x03",
            "Set Feature" },
    };
    for (const ClassRequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_parser();
        parser->curToken.raw[1] = c.learnedAt;
        parser->DescriptorParse(c.descriptors.data(), static_cast<int>(c.descriptors.size()));
        take_parse_tables(*parser);
        parser->curToken.raw[1] = c.askedAt;
        parser->SetupDataPackageProc(request_from(c.bytes));
        std::vector<RenderedTable> tables = take_parse_tables(*parser);
        ASSERT_EQ(tables.size(), 1u);
        char value[8];
        std::snprintf(value, sizeof(value), "0x%02x", c.bytes[1]);
        EXPECT_EQ(
            tables[0].lines.at(5), std::string("c:bRequest{33/0} | t:") + value + "{33/0} | t:" + c.named + "{33/0}");
        // Naming every request from the standard table showed another text (a hub's Get
        // Descriptor aside, which shares the standard code and name).
        const char* literal = usb_request_name(c.bytes[1]);
        EXPECT_STREQ(literal ? literal : " ", c.literalRuleName);
    }
}

// A device taking an address is a new device there: what was learned for the address before,
// and for the default address it leaves, no longer names its requests.
TEST_F(ControlRequestTest, SetAddressForgetsTheClassesOfBothAddresses)
{
    const unsigned char setIdle[8] = { 0x21, 0x0A, 0, 0, 0, 0, 0, 0 };
    const unsigned char setAddress5[8] = { 0x00, 0x05, 5, 0, 0, 0, 0, 0 };
    const std::vector<unsigned char> hid = configuration(0, 3, 0, 0);
    for (uint8_t learnedAt : { 0, 5 }) {
        SCOPED_TRACE(int(learnedAt));
        fresh_parser();
        parser->curToken.raw[1] = learnedAt;
        parser->DescriptorParse(hid.data(), static_cast<int>(hid.size()));
        parser->SetupDataPackageProc(request_from(setIdle));
        parser->curToken.raw[1] = 0;
        parser->SetupDataPackageProc(request_from(setAddress5));
        parser->curToken.raw[1] = learnedAt;
        parser->SetupDataPackageProc(request_from(setIdle));
        std::vector<RenderedTable> tables = take_parse_tables(*parser);
        ASSERT_EQ(tables.size(), 6u); // configuration, interface, endpoint, then the three requests
        EXPECT_EQ(tables[3].lines.at(5), "c:bRequest{33/0} | t:0x0a{33/0} | t:Set Idle{33/0}");
        EXPECT_EQ(tables[5].lines.at(5), "c:bRequest{33/0} | t:0x0a{33/0} | t:0x0a{33/0}");
    }
}

TEST(UsbNames, ExactlyTheListedRequestCodesHaveNames)
{
    const std::set<unsigned int> named
        = { 0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 48, 49 };
    for (unsigned int code = 0; code < 300; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(usb_request_name(code) != nullptr, named.count(code) == 1);
    }
    EXPECT_STREQ(usb_request_name(12), "Synch Frame");
    EXPECT_STREQ(usb_request_name(23), "Set Interface Ds");
    EXPECT_STREQ(usb_request_name(48), "Set Sel");
    EXPECT_STREQ(usb_request_name(49), "Set Isoch Delay");
}

} // namespace
