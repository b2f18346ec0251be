// SETUP request tables and the Parse View table chain, rendered through the row record path
// the Parse View paints from, and compared line by line with tables worked out by hand from
// the request bytes.
#include <gtest/gtest.h>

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
    { "get-device-descriptor", { 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00 }, { parse_title("Standard Requst") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x80{33/0} | t: {33/0}", "t:     Recipient | u8:0 | t:Device",
            "t:     Type | u8:0 | t:Standard", "t:     Direction | u8:1 | t:Device To Host",
            "c:bRequest{33/0} | t:0x06{33/0} | t:Get Descriptor{33/0}", "c:wValue{33/0} | t:0x0100{33/0} | t: {33/0}",
            "t:     index | u8:0 | t: ", "t:     type | u8:1 | t:Device Descriptor",
            "c:wIndex{33/0} | t:0x0000{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x0012{33/0} | t: {33/0}" } },
    { "set-address", { 0x00, 0x05, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00 }, { parse_title("Standard Requst") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x00{33/0} | t: {33/0}", "t:     Recipient | u8:0 | t:Device",
            "t:     Type | u8:0 | t:Standard", "t:     Direction | u8:0 | t:Host To Device",
            "c:bRequest{33/0} | t:0x05{33/0} | t:Set Address{33/0}",
            "c:wValue{33/0} | t:0x0003{33/0} | t:Address:3{33/0}", "c:wIndex{33/0} | t:0x0000{33/0} | t: {33/0}",
            "c:wLength{33/0} | t:0x0000{33/0} | t: {33/0}" } },
    { "class-set-configuration", { 0x21, 0x09, 0x00, 0x02, 0x00, 0x00, 0x08, 0x00 }, { parse_title("Class Requst") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x21{33/0} | t: {33/0}", "t:     Recipient | u8:1 | t:Interface",
            "t:     Type | u8:1 | t:Class", "t:     Direction | u8:0 | t:Host To Device",
            "c:bRequest{33/0} | t:0x09{33/0} | t:Set Configuration{33/0}",
            "c:wValue{33/0} | t:0x0200{33/0} | t:Config:512{33/0}", "c:wIndex{33/0} | t:0x0000{33/0} | t: {33/0}",
            "c:wLength{33/0} | t:0x0008{33/0} | t: {33/0}" } },
    { "unnamed-request-2", { 0x02, 0x02, 0x00, 0x00, 0x81, 0x00, 0x00, 0x00 }, { parse_title("Standard Requst") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x02{33/0} | t: {33/0}", "t:     Recipient | u8:2 | t:EndPoint",
            "t:     Type | u8:0 | t:Standard", "t:     Direction | u8:0 | t:Host To Device",
            "c:bRequest{33/0} | t:0x02{33/0} | t: {33/0}", "c:wValue{33/0} | t:0x0000{33/0} | t: {33/0}",
            "c:wIndex{33/0} | t:0x0081{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x0000{33/0} | t: {33/0}" } },
    { "recipient-31", { 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00 }, { parse_title("Standard Requst") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x1f{33/0} | t: {33/0}", "t:     Recipient | u8:31 | t: ",
            "t:     Type | u8:0 | t:Standard", "t:     Direction | u8:0 | t:Host To Device",
            "c:bRequest{33/0} | t:0x00{33/0} | t:Get Status{33/0}", "c:wValue{33/0} | t:0x0000{33/0} | t: {33/0}",
            "c:wIndex{33/0} | t:0x0000{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x0002{33/0} | t: {33/0}" } },
    { "reserved-type-3", { 0x60, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }, { kPlaceholderTitle },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x60{33/0} | t: {33/0}", "t:     Recipient | u8:0 | t:Device",
            "t:     Type | u8:3 | t: ", "t:     Direction | u8:0 | t:Host To Device",
            "c:bRequest{33/0} | t:0x01{33/0} | t:Clear Feature{33/0}", "c:wValue{33/0} | t:0x0000{33/0} | t: {33/0}",
            "c:wIndex{33/0} | t:0x0000{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x0000{33/0} | t: {33/0}" } },
    { "vendor-request", { 0xC0, 0x33, 0x01, 0x00, 0x02, 0x00, 0x40, 0x00 }, { parse_title("Vendor Requst") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0xc0{33/0} | t: {33/0}", "t:     Recipient | u8:0 | t:Device",
            "t:     Type | u8:2 | t:Vendor", "t:     Direction | u8:1 | t:Device To Host",
            "c:bRequest{33/0} | t:0x33{33/0} | t: {33/0}", "c:wValue{33/0} | t:0x0001{33/0} | t: {33/0}",
            "c:wIndex{33/0} | t:0x0002{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x0040{33/0} | t: {33/0}" } },
    { "language-id-table", { 0x80, 0x06, 0x00, 0x03, 0x00, 0x00, 0xFF, 0x00 }, { parse_title("Standard Requst") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x80{33/0} | t: {33/0}", "t:     Recipient | u8:0 | t:Device",
            "t:     Type | u8:0 | t:Standard", "t:     Direction | u8:1 | t:Device To Host",
            "c:bRequest{33/0} | t:0x06{33/0} | t:Get Descriptor{33/0}", "c:wValue{33/0} | t:0x0300{33/0} | t: {33/0}",
            "t:     index | u8:0 | t: ", "t:     type | u8:3 | t:Language ID Descriptor",
            "c:wIndex{33/0} | t:0x0000{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x00ff{33/0} | t: {33/0}" } },
    { "string-2", { 0x80, 0x06, 0x02, 0x03, 0x09, 0x04, 0xFF, 0x00 }, { parse_title("Standard Requst") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x80{33/0} | t: {33/0}", "t:     Recipient | u8:0 | t:Device",
            "t:     Type | u8:0 | t:Standard", "t:     Direction | u8:1 | t:Device To Host",
            "c:bRequest{33/0} | t:0x06{33/0} | t:Get Descriptor{33/0}", "c:wValue{33/0} | t:0x0302{33/0} | t: {33/0}",
            "t:     index | u8:2 | t: ", "t:     type | u8:3 | t:String Descriptor",
            "c:wIndex{33/0} | t:0x0409{33/0} | t: {33/0}", "c:wLength{33/0} | t:0x00ff{33/0} | t: {33/0}" } },
    { "hid-report-descriptor", { 0x81, 0x06, 0x00, 0x22, 0x00, 0x00, 0x74, 0x00 }, { parse_title("Standard Requst") },
        { parse_header_line(), "c:bmRequest{33/0} | t:0x81{33/0} | t: {33/0}", "t:     Recipient | u8:1 | t:Interface",
            "t:     Type | u8:0 | t:Standard", "t:     Direction | u8:1 | t:Device To Host",
            "c:bRequest{33/0} | t:0x06{33/0} | t:Get Descriptor{33/0}", "c:wValue{33/0} | t:0x2200{33/0} | t: {33/0}",
            "t:     index | u8:0 | t: ", "t:     type | u8:34 | t: ", "c:wIndex{33/0} | t:0x0000{33/0} | t: {33/0}",
            "c:wLength{33/0} | t:0x0074{33/0} | t: {33/0}" } },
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
    // A table closed with nothing pushed must not hand the Parse View a missing list.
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
