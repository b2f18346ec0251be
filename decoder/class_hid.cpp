// SPDX-License-Identifier: BSD-3-Clause
// The HID class decoder (Device Class Definition for HID 1.11): its class requests, the
// report descriptor as items and as the report layout it defines, and the reports of the
// interrupt endpoints decoded by that layout (or by the boot layout of a boot keyboard or
// mouse when the capture holds no report descriptor). The HID class descriptor (0x21) is the
// descriptor walk's.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/class_decoder.h"
#include "decoder/class_table.h"

namespace
{

// ---- name tables ----

struct CodeName {
    unsigned int code;
    const char* name;
};

const char* find_name(const CodeName* table, size_t count, unsigned int code)
{
    for (size_t i = 0; i < count; ++i)
        if (table[i].code == code)
            return table[i].name;
    return nullptr;
}

template <size_t N> const char* find_name(const CodeName (&table)[N], unsigned int code)
{
    return find_name(table, N, code);
}

// HID 1.11 chapter 7.2, the class-specific requests.
constexpr uint8_t kGetReport = 0x01;
constexpr uint8_t kGetIdle = 0x02;
constexpr uint8_t kGetProtocol = 0x03;
constexpr uint8_t kSetReport = 0x09;
constexpr uint8_t kSetIdle = 0x0A;
constexpr uint8_t kSetProtocol = 0x0B;
const CodeName kRequests[] = {
    { kGetReport, "Get Report" },
    { kGetIdle, "Get Idle" },
    { kGetProtocol, "Get Protocol" },
    { kSetReport, "Set Report" },
    { kSetIdle, "Set Idle" },
    { kSetProtocol, "Set Protocol" },
};
// HID 1.11 chapter 7.2.1: the report type in the high byte of wValue.
const CodeName kReportTypes[] = { { 1, "Input" }, { 2, "Output" }, { 3, "Feature" } };
constexpr uint8_t kReportDescriptorType = 0x22;

// HID 1.11 chapter 6.2.2.4 to 6.2.2.8: short item tags by item type.
const CodeName kMainTags[]
    = { { 0x8, "Input" }, { 0x9, "Output" }, { 0xA, "Collection" }, { 0xB, "Feature" }, { 0xC, "End Collection" } };
const CodeName kGlobalTags[] = { { 0x0, "Usage Page" }, { 0x1, "Logical Minimum" }, { 0x2, "Logical Maximum" },
    { 0x3, "Physical Minimum" }, { 0x4, "Physical Maximum" }, { 0x5, "Unit Exponent" }, { 0x6, "Unit" },
    { 0x7, "Report Size" }, { 0x8, "Report ID" }, { 0x9, "Report Count" }, { 0xA, "Push" }, { 0xB, "Pop" } };
const CodeName kLocalTags[] = { { 0x0, "Usage" }, { 0x1, "Usage Minimum" }, { 0x2, "Usage Maximum" },
    { 0x3, "Designator Index" }, { 0x4, "Designator Minimum" }, { 0x5, "Designator Maximum" }, { 0x7, "String Index" },
    { 0x8, "String Minimum" }, { 0x9, "String Maximum" }, { 0xA, "Delimiter" } };
// HID 1.11 chapter 6.2.2.6.
const CodeName kCollectionTypes[] = { { 0, "Physical" }, { 1, "Application" }, { 2, "Logical" }, { 3, "Report" },
    { 4, "Named Array" }, { 5, "Usage Switch" }, { 6, "Usage Modifier" } };

// HID Usage Tables 1.12, chapter 3 (usage pages) and the pages' own tables.
const CodeName kUsagePages[] = { { 0x01, "Generic Desktop" }, { 0x02, "Simulation Controls" }, { 0x03, "VR Controls" },
    { 0x04, "Sport Controls" }, { 0x05, "Game Controls" }, { 0x06, "Generic Device Controls" },
    { 0x07, "Keyboard/Keypad" }, { 0x08, "LED" }, { 0x09, "Button" }, { 0x0A, "Ordinal" }, { 0x0B, "Telephony" },
    { 0x0C, "Consumer" }, { 0x0D, "Digitizers" }, { 0x0F, "Physical Interface Device" },
    { 0x14, "Alphanumeric Display" }, { 0x40, "Medical Instrument" }, { 0x84, "Power Device" },
    { 0x85, "Battery System" } };
constexpr unsigned int kGenericDesktopPage = 0x01;
constexpr unsigned int kKeyboardPage = 0x07;
constexpr unsigned int kLedPage = 0x08;
constexpr unsigned int kButtonPage = 0x09;
constexpr unsigned int kConsumerPage = 0x0C;
// Chapter 4, Generic Desktop page.
const CodeName kGenericDesktopUsages[] = { { 0x01, "Pointer" }, { 0x02, "Mouse" }, { 0x04, "Joystick" },
    { 0x05, "Game Pad" }, { 0x06, "Keyboard" }, { 0x07, "Keypad" }, { 0x08, "Multi-axis Controller" }, { 0x30, "X" },
    { 0x31, "Y" }, { 0x32, "Z" }, { 0x33, "Rx" }, { 0x34, "Ry" }, { 0x35, "Rz" }, { 0x36, "Slider" }, { 0x37, "Dial" },
    { 0x38, "Wheel" }, { 0x39, "Hat switch" }, { 0x80, "System Control" }, { 0x81, "System Power Down" },
    { 0x82, "System Sleep" }, { 0x83, "System Wake Up" } };
// Chapter 11, LED page.
const CodeName kLedUsages[]
    = { { 0x01, "Num Lock" }, { 0x02, "Caps Lock" }, { 0x03, "Scroll Lock" }, { 0x04, "Compose" }, { 0x05, "Kana" } };
// Chapter 15, Consumer page (the usages keyboards and mice use).
const CodeName kConsumerUsages[]
    = { { 0x01, "Consumer Control" }, { 0xB5, "Scan Next Track" }, { 0xB6, "Scan Previous Track" }, { 0xB7, "Stop" },
          { 0xCD, "Play/Pause" }, { 0xE2, "Mute" }, { 0xE9, "Volume Increment" }, { 0xEA, "Volume Decrement" },
          { 0x183, "AL Consumer Control Configuration" }, { 0x18A, "AL Email Reader" }, { 0x192, "AL Calculator" },
          { 0x194, "AL Local Machine Browser" }, { 0x221, "AC Search" }, { 0x223, "AC Home" }, { 0x224, "AC Back" },
          { 0x225, "AC Forward" }, { 0x227, "AC Refresh" }, { 0x22A, "AC Bookmarks" }, { 0x238, "AC Pan" } };
// Chapter 10, Keyboard/Keypad page: 0x04 to 0x1D are the letters, 0x1E to 0x27 the digits.
const CodeName kKeyUsages[] = { { 0x00, "No event" }, { 0x01, "ErrorRollOver" }, { 0x02, "POSTFail" },
    { 0x03, "ErrorUndefined" }, { 0x28, "Return" }, { 0x29, "Escape" }, { 0x2A, "Backspace" }, { 0x2B, "Tab" },
    { 0x2C, "Space" }, { 0x2D, "- and _" }, { 0x2E, "= and +" }, { 0x2F, "[ and {" }, { 0x30, "] and }" },
    { 0x31, "\\ and |" }, { 0x32, "Non-US # and ~" }, { 0x33, "; and :" }, { 0x34, "' and \"" }, { 0x35, "` and ~" },
    { 0x36, ", and <" }, { 0x37, ". and >" }, { 0x38, "/ and ?" }, { 0x39, "Caps Lock" }, { 0x46, "Print Screen" },
    { 0x47, "Scroll Lock" }, { 0x48, "Pause" }, { 0x49, "Insert" }, { 0x4A, "Home" }, { 0x4B, "Page Up" },
    { 0x4C, "Delete" }, { 0x4D, "End" }, { 0x4E, "Page Down" }, { 0x4F, "Right Arrow" }, { 0x50, "Left Arrow" },
    { 0x51, "Down Arrow" }, { 0x52, "Up Arrow" }, { 0x53, "Num Lock" }, { 0x54, "Keypad /" }, { 0x55, "Keypad *" },
    { 0x56, "Keypad -" }, { 0x57, "Keypad +" }, { 0x58, "Keypad Enter" }, { 0x63, "Keypad ." },
    { 0x64, "Non-US \\ and |" }, { 0x65, "Application" }, { 0xE0, "Left Control" }, { 0xE1, "Left Shift" },
    { 0xE2, "Left Alt" }, { 0xE3, "Left GUI" }, { 0xE4, "Right Control" }, { 0xE5, "Right Shift" },
    { 0xE6, "Right Alt" }, { 0xE7, "Right GUI" } };

std::string usage_page_name(unsigned int page)
{
    if (const char* name = find_name(kUsagePages, page))
        return name;
    if (page >= 0xFF00)
        return "Vendor-defined";
    return std::string();
}

std::string key_name(unsigned int id)
{
    char buf[24];
    if (id >= 0x04 && id <= 0x1D)
        return std::string(1, static_cast<char>('a' + id - 0x04));
    if (id >= 0x1E && id <= 0x27)
        return std::string(1, id == 0x27 ? '0' : static_cast<char>('1' + id - 0x1E));
    if (id >= 0x3A && id <= 0x45) {
        std::snprintf(buf, sizeof buf, "F%u", id - 0x3A + 1);
        return buf;
    }
    if (id >= 0x59 && id <= 0x62) {
        std::snprintf(buf, sizeof buf, "Keypad %u", id == 0x62 ? 0 : id - 0x59 + 1);
        return buf;
    }
    const char* name = find_name(kKeyUsages, id);
    return name ? name : std::string();
}

// The name of usage id of page; empty when neither table knows it.
std::string usage_name(unsigned int page, unsigned int id)
{
    char buf[24];
    switch (page) {
    case kGenericDesktopPage:
        if (const char* name = find_name(kGenericDesktopUsages, id))
            return name;
        break;
    case kKeyboardPage:
        return key_name(id);
    case kLedPage:
        if (const char* name = find_name(kLedUsages, id))
            return name;
        break;
    case kButtonPage:
        if (id == 0)
            return "No button pressed";
        std::snprintf(buf, sizeof buf, "Button %u", id);
        return buf;
    case kConsumerPage:
        if (const char* name = find_name(kConsumerUsages, id))
            return name;
        break;
    default:
        break;
    }
    return std::string();
}

// HID 1.11 chapter 6.2.2.5: the bits of an Input, Output or Feature item, named as their set
// or clear state reads ("Data,Var,Abs"); the rarer states are named only when set.
std::string main_flags_text(unsigned int flags, bool input)
{
    std::string text = (flags & 0x01) ? "Const" : "Data";
    text += (flags & 0x02) ? ",Var" : ",Array";
    text += (flags & 0x04) ? ",Rel" : ",Abs";
    if (flags & 0x08)
        text += ",Wrap";
    if (flags & 0x10)
        text += ",Non Linear";
    if (flags & 0x20)
        text += ",No Preferred";
    if (flags & 0x40)
        text += ",Null State";
    if (!input && (flags & 0x80))
        text += ",Volatile";
    if (flags & 0x100)
        text += ",Buffered Bytes";
    return text;
}

// ---- report layout ----

enum ReportKind : uint8_t { kInput = 0, kOutput = 1, kFeature = 2 };

// One Input, Output or Feature item: count fields of size bits each.
struct ReportField {
    uint8_t kind;
    uint8_t reportId;
    uint64_t bitOffset; // from the first byte after the report ID
    uint32_t size;
    uint32_t count;
    unsigned int flags;
    int32_t logicalMin;
    int32_t logicalMax;
    std::vector<uint32_t> usages; // page << 16 | id, in declaration order
    uint32_t usageMin = 0; // page << 16 | id, valid when hasRange
    uint32_t usageMax = 0;
    bool hasRange = false;
};

// Values a report field may carry: far beyond any device, small enough that a hostile
// descriptor cannot make one report print millions of lines.
constexpr uint32_t kMaxFieldBits = 32;
constexpr uint32_t kMaxReportCount = 256;

struct ReportLayout {
    std::vector<ReportField> fields;
    bool usesIds = false; // a Report ID item appeared: every report starts with its ID
};

struct GlobalState {
    uint32_t usagePage = 0;
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

int32_t sign_extend(uint32_t value, int bytes)
{
    if (bytes == 1)
        return static_cast<int8_t>(value);
    if (bytes == 2)
        return static_cast<int16_t>(value);
    return static_cast<int32_t>(value);
}

// Walks a report descriptor: its items into table (when given) and its fields into layout.
void parse_report_descriptor(const unsigned char* bytes, int n, ReportLayout* layout, ClassTable* table)
{
    GlobalState global;
    std::vector<GlobalState> stack;
    std::vector<uint32_t> usages;
    uint32_t usageMin = 0;
    uint32_t usageMax = 0;
    bool hasMin = false;
    bool hasMax = false;
    // Bit offset per kind and report ID; 64 bits, so that no size times count of a hostile
    // descriptor wraps it back into the report.
    uint64_t offsets[3][256] = {};
    uint8_t depth = 0;
    int pos = 0;
    while (pos < n) {
        const unsigned int prefix = bytes[pos];
        if (prefix == 0xFE) {
            // Long item (chapter 6.2.2.3): bDataSize, bLongItemTag, data. Shown, never used.
            const int size = pos + 1 < n ? bytes[pos + 1] : 0;
            if (table)
                table->add("Long Item", ClassValueKind::Unsigned, size, "data bytes", 2, depth);
            pos += 3 + size;
            continue;
        }
        const int size = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
        const unsigned int type = (prefix >> 2) & 0x03;
        const unsigned int tag = prefix >> 4;
        if (pos + 1 + size > n) {
            if (table)
                table->add("Truncated item", ClassValueKind::Hex, prefix, "runs past the descriptor's end", 2, depth);
            break;
        }
        uint32_t value = 0;
        for (int i = 0; i < size; ++i)
            value |= static_cast<uint32_t>(bytes[pos + 1 + i]) << (8 * i);
        const int32_t signedValue = sign_extend(value, size);
        pos += 1 + size;

        const char* name = type == 0 ? find_name(kMainTags, tag)
            : type == 1              ? find_name(kGlobalTags, tag)
            : type == 2              ? find_name(kLocalTags, tag)
                                     : nullptr;
        std::string meaning;
        ClassValueKind kind = ClassValueKind::Hex;
        int64_t shown = value;
        const uint8_t itemDepth = (type == 0 && tag == 0xC && depth > 0) ? depth - 1 : depth;

        if (type == 0 && (tag == 0x8 || tag == 0x9 || tag == 0xB)) {
            const uint8_t reportKind = tag == 0x8 ? kInput : tag == 0x9 ? kOutput : kFeature;
            meaning = main_flags_text(value, reportKind == kInput);
            ReportField field;
            field.kind = reportKind;
            field.reportId = global.reportId;
            field.bitOffset = offsets[reportKind][global.reportId];
            field.size = global.reportSize;
            field.count = global.reportCount;
            field.flags = value;
            field.logicalMin = global.logicalMin;
            field.logicalMax = global.logicalMax;
            field.usages = usages;
            field.hasRange = hasMin && hasMax;
            field.usageMin = usageMin;
            field.usageMax = usageMax;
            offsets[reportKind][global.reportId] += uint64_t(global.reportSize) * global.reportCount;
            if (layout)
                layout->fields.push_back(std::move(field));
        } else if (type == 0 && tag == 0xA) {
            const char* collection = find_name(kCollectionTypes, value);
            meaning = collection ? collection : (value >= 0x80 ? "Vendor-defined" : "Reserved");
        } else if (type == 1) {
            switch (tag) {
            case 0x0:
                global.usagePage = value;
                meaning = usage_page_name(value);
                break;
            case 0x1:
                global.logicalMin = signedValue;
                kind = ClassValueKind::Signed;
                shown = signedValue;
                break;
            case 0x2:
                // A maximum is signed only when the minimum is (HID 1.11 chapter 6.2.2.7).
                global.logicalMax = global.logicalMin < 0 ? signedValue : static_cast<int32_t>(value);
                kind = ClassValueKind::Signed;
                shown = global.logicalMax;
                break;
            case 0x3:
            case 0x4:
            case 0x5:
                kind = ClassValueKind::Signed;
                shown = signedValue;
                break;
            case 0x7:
                global.reportSize = value;
                kind = ClassValueKind::Unsigned;
                break;
            case 0x8:
                global.reportId = static_cast<uint8_t>(value);
                if (layout)
                    layout->usesIds = true;
                break;
            case 0x9:
                global.reportCount = value;
                kind = ClassValueKind::Unsigned;
                break;
            case 0xA:
                stack.push_back(global);
                break;
            case 0xB:
                if (!stack.empty()) {
                    global = stack.back();
                    stack.pop_back();
                }
                break;
            default:
                break;
            }
        } else if (type == 2) {
            // Usages of 4 bytes carry their own page; shorter ones the current page.
            const uint32_t usage = size == 4 ? value : (global.usagePage << 16 | (value & 0xFFFF));
            switch (tag) {
            case 0x0:
                usages.push_back(usage);
                meaning = usage_name(usage >> 16, usage & 0xFFFF);
                break;
            case 0x1:
                usageMin = usage;
                hasMin = true;
                meaning = usage_name(usage >> 16, usage & 0xFFFF);
                break;
            case 0x2:
                usageMax = usage;
                hasMax = true;
                meaning = usage_name(usage >> 16, usage & 0xFFFF);
                break;
            default:
                break;
            }
        }
        if (table) {
            char unknown[32];
            if (!name) {
                std::snprintf(unknown, sizeof unknown, "Reserved item 0x%02x", prefix);
                name = unknown;
            }
            table->add(name, kind, shown, meaning, static_cast<uint8_t>(size <= 1 ? 2 : size * 2), itemDepth);
        }
        if (type == 0) {
            // Local items describe the next main item only (chapter 6.2.2.8).
            usages.clear();
            hasMin = hasMax = false;
            if (tag == 0xA)
                ++depth;
            else if (tag == 0xC && depth > 0)
                --depth;
        }
    }
}

// HID 1.11 appendix B: the boot reports, as the descriptors that define them. The mouse
// carries a wheel byte after X and Y, as nearly every boot mouse sends one; a 3-byte report
// simply ends before it.
const unsigned char kBootKeyboard[] = { 0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
    0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15,
    0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0 };
const unsigned char kBootMouse[] = { 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01,
    0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05,
    0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0xC0, 0xC0 };
constexpr uint8_t kBootSubClass = 1;
constexpr uint8_t kBootKeyboardProtocol = 1;
constexpr uint8_t kBootMouseProtocol = 2;

// count bits from bit offset of bytes (little-endian bit order, HID 1.11 chapter 8.4).
uint32_t read_bits(const unsigned char* bytes, uint64_t offset, uint32_t count)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t bit = offset + i;
        if (bytes[bit / 8] & (1u << (bit % 8)))
            value |= 1u << i;
    }
    return value;
}

std::string usage_label(uint32_t usage)
{
    std::string name = usage_name(usage >> 16, usage & 0xFFFF);
    if (!name.empty())
        return name;
    char buf[48];
    std::snprintf(buf, sizeof buf, "Usage 0x%02x:0x%02x", usage >> 16, usage & 0xFFFF);
    return buf;
}

// The usage of element i of a variable field: its own usage, the range's, or the last one
// declared repeated (chapter 6.2.2.8).
bool variable_usage(const ReportField& field, uint32_t i, uint32_t* usage)
{
    if (i < field.usages.size()) {
        *usage = field.usages[i];
        return true;
    }
    if (field.hasRange && field.usageMin + (i - field.usages.size()) <= field.usageMax) {
        *usage = field.usageMin + (i - static_cast<uint32_t>(field.usages.size()));
        return true;
    }
    if (!field.usages.empty()) {
        *usage = field.usages.back();
        return true;
    }
    return false;
}

// Decodes one report of kind into out's fields; false when the layout has nothing for it.
bool decode_report(const ReportLayout& layout, uint8_t kind, const unsigned char* bytes, int n, ClassTable& out)
{
    uint8_t reportId = 0;
    if (layout.usesIds) {
        reportId = bytes[0];
        out.add("Report ID", ClassValueKind::Hex, reportId).name = "hid.report_id";
        ++bytes;
        --n;
    }
    const uint64_t bits = static_cast<uint64_t>(n) * 8;
    bool any = false;
    for (const ReportField& field : layout.fields) {
        if (field.kind != kind || field.reportId != reportId)
            continue;
        any = true;
        if ((field.flags & 0x01) || field.size == 0 || field.size > kMaxFieldBits)
            continue; // padding and constants carry nothing to show
        const uint32_t count = field.count < kMaxReportCount ? field.count : kMaxReportCount;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t offset = field.bitOffset + uint64_t(i) * field.size;
            if (offset + field.size > bits)
                break; // a short report ends here
            const uint32_t raw = read_bits(bytes, offset, field.size);
            if (field.flags & 0x02) {
                uint32_t usage = 0;
                if (!variable_usage(field, i, &usage))
                    continue;
                int64_t value = raw;
                if (field.logicalMin < 0 && field.size < 32 && (raw & (1u << (field.size - 1))))
                    value = static_cast<int64_t>(raw) - (int64_t(1) << field.size);
                out.add(usage_label(usage), ClassValueKind::Signed, value).name = "hid.usages.";
            } else {
                // An array field's value selects a usage of its range (chapter 6.2.2.5).
                const int64_t index = static_cast<int64_t>(raw) - field.logicalMin;
                uint32_t usage = 0;
                bool known = false;
                if (field.hasRange && index >= 0 && field.usageMin + index <= field.usageMax) {
                    usage = field.usageMin + static_cast<uint32_t>(index);
                    known = true;
                } else if (index >= 0 && static_cast<size_t>(index) < field.usages.size()) {
                    usage = field.usages[static_cast<size_t>(index)];
                    known = true;
                }
                const bool keys = known ? (usage >> 16) == kKeyboardPage
                                        : (field.hasRange && (field.usageMin >> 16) == kKeyboardPage);
                out.add(keys ? "Key" : "Usage", ClassValueKind::Hex, raw,
                       known ? usage_label(usage) : std::string("out of range"))
                    .name
                    = "hid.usages.";
            }
        }
    }
    return any;
}

class HidDecoder : public ClassDecoder
{
public:
    explicit HidDecoder(const ClassContext& context)
    {
        if (context.codes.subClass == kBootSubClass) {
            if (context.codes.protocol == kBootKeyboardProtocol)
                parse_report_descriptor(kBootKeyboard, sizeof kBootKeyboard, &m_boot, nullptr);
            else if (context.codes.protocol == kBootMouseProtocol)
                parse_report_descriptor(kBootMouse, sizeof kBootMouse, &m_boot, nullptr);
        }
    }

    bool request(const SetupDataPackage& r, ClassTable& out) override
    {
        const char* name = find_name(kRequests, r.bRequest);
        if (!name)
            return false;
        out.title = std::string("HID ") + name;
        const unsigned int high = r.wValue >> 8;
        const unsigned int low = r.wValue & 0xFF;
        switch (r.bRequest) {
        case kGetReport:
        case kSetReport: {
            const char* type = find_name(kReportTypes, high);
            out.add("Report Type", ClassValueKind::Unsigned, high, type ? type : "Reserved");
            out.add("Report ID", ClassValueKind::Hex, low, low == 0 ? "no report ID" : "");
            out.add("Report Length", ClassValueKind::Unsigned, r.wLength, "bytes");
            break;
        }
        case kGetIdle:
            out.add("Report ID", ClassValueKind::Hex, low, low == 0 ? "all reports" : "");
            break;
        case kSetIdle: {
            // Chapter 7.2.4: the duration counts 4 ms steps; 0 reports only on change.
            char buf[40];
            std::snprintf(buf, sizeof buf, "%u ms", high * 4);
            out.add("Duration", ClassValueKind::Unsigned, high, high == 0 ? "indefinite" : buf);
            out.add("Report ID", ClassValueKind::Hex, low, low == 0 ? "all reports" : "");
            break;
        }
        case kSetProtocol:
            out.add("Protocol", ClassValueKind::Unsigned, r.wValue,
                r.wValue == 0       ? "Boot Protocol"
                    : r.wValue == 1 ? "Report Protocol"
                                    : "Reserved");
            m_bootProtocol = r.wValue == 0;
            break;
        default:
            break;
        }
        out.add("Interface", ClassValueKind::Unsigned, r.wIndex & 0xFF);
        return true;
    }

    bool controlData(const SetupDataPackage& r, const unsigned char* bytes, int n, ClassTable& out) override
    {
        const unsigned int type = (r.bmRequestType >> 5) & 0x03;
        if (type == 0) {
            if ((r.wValue >> 8) != kReportDescriptorType)
                return false;
            out.title = "HID Report Descriptor";
            ReportLayout layout;
            parse_report_descriptor(bytes, n, &layout, &out);
            m_layout = std::move(layout);
            m_haveDescriptor = true;
            return true;
        }
        switch (r.bRequest) {
        case kGetReport:
        case kSetReport: {
            const unsigned int reportType = r.wValue >> 8;
            out.title = r.bRequest == kGetReport ? "HID Get Report Data" : "HID Set Report Data";
            if (reportType >= 1 && reportType <= 3 && decode_report(layout(), reportType - 1, bytes, n, out))
                return true;
            out.fields.clear();
            out.add("Report Bytes", ClassValueKind::Unsigned, n, "no layout for this report");
            return true;
        }
        case kGetIdle: {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%u ms", bytes[0] * 4u);
            out.title = "HID Get Idle Data";
            out.add("Duration", ClassValueKind::Unsigned, bytes[0], bytes[0] == 0 ? "indefinite" : buf);
            return true;
        }
        case kGetProtocol:
            out.title = "HID Get Protocol Data";
            out.add("Protocol", ClassValueKind::Unsigned, bytes[0],
                bytes[0] == 0       ? "Boot Protocol"
                    : bytes[0] == 1 ? "Report Protocol"
                                    : "Reserved");
            return true;
        default:
            return false;
        }
    }

    bool endpointData(uint8_t endpointAddress, const unsigned char* bytes, int n, ClassTable& out) override
    {
        const bool in = (endpointAddress & 0x80) != 0;
        out.title = in ? "HID Input Report" : "HID Output Report";
        if (!decode_report(layout(), in ? kInput : kOutput, bytes, n, out))
            return false;
        summarize(out);
        return true;
    }

    void learned(ClassTable& out) const override
    {
        const ReportLayout& shown = layout();
        if (shown.fields.empty())
            return;
        out.addText("Report Layout", &shown == &m_layout ? "from the report descriptor" : "of the boot protocol",
            shown.usesIds ? "with report IDs" : "");
        static const char* const kKinds[] = { "Input Report", "Output Report", "Feature Report" };
        // One line per report: per kind, and per report ID where the layout uses them.
        std::vector<std::pair<uint8_t, uint8_t>> reports;
        for (const ReportField& field : shown.fields) {
            const std::pair<uint8_t, uint8_t> report { field.kind, field.reportId };
            if (field.kind <= kFeature && std::find(reports.begin(), reports.end(), report) == reports.end())
                reports.push_back(report);
        }
        for (const auto& report : reports) {
            uint64_t bits = 0;
            std::string usages;
            for (const ReportField& field : shown.fields) {
                if (field.kind != report.first || field.reportId != report.second)
                    continue;
                bits += uint64_t(field.size) * field.count;
                // Constant fields are padding (chapter 6.2.2.5, Main item bit 0).
                if ((field.flags & 1) != 0)
                    continue;
                std::string names;
                if (field.usages.empty() && field.hasRange)
                    names = usage_label(field.usageMin) + " to " + usage_label(field.usageMax);
                for (uint32_t usage : field.usages)
                    names += (names.empty() ? "" : ", ") + usage_label(usage);
                if (!names.empty() && usages.size() < kLearnedUsagesText)
                    usages += (usages.empty() ? "" : ", ") + names;
            }
            if (bits == 0)
                continue;
            // The report ID byte that leads each report of a layout that uses them counts too.
            const uint64_t bytes = (bits + 7) / 8 + (shown.usesIds ? 1 : 0);
            std::string key = kKinds[report.first];
            if (shown.usesIds)
                key += " " + std::to_string(report.second);
            out.add(key, ClassValueKind::Unsigned, static_cast<int64_t>(bytes),
                (bytes == 1 ? "byte" : "bytes") + (usages.empty() ? std::string() : ": " + usages));
        }
    }

private:
    // The report's usages in one line for its Data View and transaction rows: each variable
    // usage with its value ("X=-5"), each array entry by the usage it selects ("Key=a"); an
    // empty array entry (0: no key) says nothing.
    static void summarize(ClassTable& out)
    {
        std::string line;
        for (const ClassField& field : out.fields) {
            if (field.name != "hid.usages.")
                continue;
            const bool array = field.kind == ClassValueKind::Hex;
            if (array && field.number == 0)
                continue;
            if (!line.empty())
                line += ' ';
            line += field.key;
            line += '=';
            line += array && !field.meaning.empty() ? field.meaning : class_value_text(field);
        }
        out.summaryKey = "Report";
        out.summary = line.empty() ? std::string("no usage") : line;
    }

    // Usage names listed per report kind before the list stops growing: a keyboard's 101 key
    // codes would fill the dock.
    static constexpr size_t kLearnedUsagesText = 160;

    // The layout reports follow now: the boot layout while the host chose the boot protocol or
    // before any report descriptor was seen, otherwise the descriptor's.
    const ReportLayout& layout() const
    {
        if (m_bootProtocol && !m_boot.fields.empty())
            return m_boot;
        return m_haveDescriptor ? m_layout : m_boot;
    }

    ReportLayout m_layout;
    ReportLayout m_boot;
    bool m_haveDescriptor = false;
    bool m_bootProtocol = false;
};

} // namespace

std::unique_ptr<ClassDecoder> make_hid_decoder(const ClassContext& context)
{
    return std::make_unique<HidDecoder>(context);
}
