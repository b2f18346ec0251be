// SPDX-License-Identifier: BSD-3-Clause
// Routing of class traffic to the class decoder of its interface, and the decoders' lifetime
// per device address. What each class decodes is its own file's (class_hid.cpp, ...).
#include "decoder/class_layer.h"

#include "decoder/class_table.h"
#include "decoder/row_fields.h"

#include <QDebug>
#include <cstring>

namespace
{

// bmRequestType (USB 2.0 chapter 9.3.1, table 9-2).
constexpr unsigned int kRecipientInterface = 1;
constexpr unsigned int kRecipientEndpoint = 2;
constexpr unsigned int kStandardType = 0;
constexpr unsigned int kClassType = 1;
constexpr uint8_t kGetDescriptor = 6;
// Class descriptor types (0x20 to 0x3F, USB 2.0 chapter 9.4.3 leaves them to the classes).
constexpr unsigned int kFirstClassDescriptor = 0x20;
constexpr unsigned int kLastClassDescriptor = 0x3F;

int endpoint_slot(uint8_t endpointAddress)
{
    return (endpointAddress & 0x0F) + ((endpointAddress & 0x80) != 0 ? 16 : 0);
}

bool same_codes(const ClassCodes& a, const ClassCodes& b)
{
    static_assert(sizeof(ClassCodes) == 4, "class codes compared as one word");
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

ClassLayer::ClassLayer(dataParse& parser)
    : m_parser(parser)
{
}

ClassLayer::~ClassLayer() = default;

void ClassLayer::forget(uint8_t addr)
{
    if (addr >= kDeviceAddressCount)
        return;
    m_commands[addr] = CommandStart {};
    for (Slot& slot : m_slots[addr]) {
        slot.decoder.reset();
        slot.codes = ClassCodes {};
    }
}

ClassDecoder* ClassLayer::decoderAt(uint8_t addr, uint8_t interfaceNumber)
{
    if (addr >= kDeviceAddressCount || interfaceNumber >= kClassInterfaceCapacity)
        return nullptr;
    const ClassCodes& codes = m_parser.deviceClasses[addr].interfaces[interfaceNumber];
    Slot& slot = m_slots[addr][interfaceNumber];
    if (!same_codes(slot.codes, codes)) {
        // First traffic, or the interface was announced anew (another configuration or
        // alternate setting): a decoder for what it says now.
        ClassContext context;
        context.address = addr;
        context.interfaceNumber = interfaceNumber;
        context.codes = codes;
        slot.decoder = make_class_decoder(context);
        slot.codes = codes;
    }
    return slot.decoder.get();
}

void ClassLayer::pushTable(ClassTable& table, uint8_t addr, uint8_t interfaceNumber)
{
    // The class that filled it names the table for readers ("class": "msc" in jsonl).
    const char* name = class_decoder_name(m_slots[addr][interfaceNumber].codes);
    table.className = name != nullptr ? name : "";
    push_class_table(m_parser, table);
}

void ClassLayer::onRequest(uint8_t addr, const SetupDataPackage& request)
{
    if (((request.bmRequestType >> 5) & 0x03) != kClassType || addr >= kDeviceAddressCount)
        return;
    uint8_t interfaceNumber = kNoInterface;
    const unsigned int recipient = request.bmRequestType & 0x1F;
    if (recipient == kRecipientInterface)
        interfaceNumber = static_cast<uint8_t>(request.wIndex & 0xFF);
    else if (recipient == kRecipientEndpoint)
        interfaceNumber = m_parser.deviceClasses[addr].endpointInterface[endpoint_slot(request.wIndex & 0xFF)];
    ClassDecoder* decoder = decoderAt(addr, interfaceNumber);
    ClassTable table;
    if (decoder && decoder->request(request, table))
        pushTable(table, addr, interfaceNumber);
}

void ClassLayer::onControlData(uint8_t addr, const SetupDataPackage& request, const unsigned char* bytes, int n)
{
    if (n <= 0 || addr >= kDeviceAddressCount)
        return;
    const unsigned int type = (request.bmRequestType >> 5) & 0x03;
    const unsigned int recipient = request.bmRequestType & 0x1F;
    const unsigned int descriptorType = request.wValue >> 8;
    uint8_t interfaceNumber = kNoInterface;
    if (type == kClassType && recipient == kRecipientInterface)
        interfaceNumber = static_cast<uint8_t>(request.wIndex & 0xFF);
    else if (type == kClassType && recipient == kRecipientEndpoint)
        interfaceNumber = m_parser.deviceClasses[addr].endpointInterface[endpoint_slot(request.wIndex & 0xFF)];
    else if (type == kStandardType && request.bRequest == kGetDescriptor && recipient == kRecipientInterface
        && descriptorType >= kFirstClassDescriptor && descriptorType <= kLastClassDescriptor)
        interfaceNumber = static_cast<uint8_t>(request.wIndex & 0xFF);
    ClassDecoder* decoder = decoderAt(addr, interfaceNumber);
    ClassTable table;
    if (decoder && decoder->controlData(request, bytes, n, table))
        pushTable(table, addr, interfaceNumber);
}

void ClassLayer::onEndpointData(uint8_t addr, uint8_t endpointAddress, const unsigned char* bytes, int n)
{
    if (n <= 0 || addr >= kDeviceAddressCount)
        return;
    const uint8_t interfaceNumber = m_parser.deviceClasses[addr].endpointInterface[endpoint_slot(endpointAddress)];
    if (interfaceNumber == kNoInterface)
        return;
    ClassDecoder* decoder = decoderAt(addr, interfaceNumber);
    ClassTable table;
    if (!decoder)
        return;
    const bool filled = decoder->endpointData(endpointAddress, bytes, n, table);
    if (table.endsTransfer)
        m_parser.classEndsTransfer = true;
    if (!filled)
        return;
    pushTable(table, addr, interfaceNumber);
    if (!table.summary.empty()) {
        m_parser.classSummaryKey = table.summaryKey;
        m_parser.classSummary = table.summary;
    }
    if (table.commandStep == ClassCommandStep::Begins)
        beginCommand(addr);
    else if (table.commandStep == ClassCommandStep::Ends)
        endCommand(addr, endpointAddress, table);
}

void ClassLayer::beginCommand(uint8_t addr)
{
    CommandStart& start = m_commands[addr];
    start.open = true;
    // From the first packet of the wrapper's transfer: its NAKed tries belong to the command.
    const EndpointTransfer* transfer = m_parser.curTransfer;
    start.index = transfer != nullptr ? transfer->record.startIndex : m_parser.curToken.index;
    start.timestamp = transfer != nullptr ? transfer->record.timestamp : m_parser.curToken.timestamp;
    m_parser.commandBegan = addr;
}

namespace
{

// Appends copies of key and value to list; the caller keeps its fields.
void append_line(kvLinkedList* list, const dataInfo* key, const dataInfo* value)
{
    if (list != nullptr && key != nullptr && value != nullptr)
        kv_list_append_copy(list, key, value);
}

// The text a command field shows in its row: what the value means, else the value.
std::string command_field_text(const ClassField& field)
{
    return field.meaning.empty() ? class_value_text(field) : field.meaning;
}

} // namespace

void ClassLayer::endCommand(uint8_t addr, uint8_t endpointAddress, const ClassTable& table)
{
    CommandStart& start = m_commands[addr];
    if (!start.open)
        return; // an end whose beginning this capture does not hold
    start.open = false;
    // The command ends with the handshake that took its last wrapper, the packet after it.
    const PackageData& last = m_parser.curData;
    const uint32_t endIndex = last.index + 1;
    kvLinkedList* info = create_kv_linked_list();
    kvLinkedList* value = create_kv_linked_list();
    if (info == nullptr || value == nullptr) {
        free_kv_linked_list(info);
        free_kv_linked_list(value);
        qWarning("class command of address %u: no memory for its row", addr);
        return;
    }
    // The kind names the class for readers, as a class table's title does.
    dataInfo* kind = make_named_field(table.className, 0, 0, table.commandKind, CL_TRANSFER, CL_NONE);
    append_line(info, kind, held_time_field(start.timestamp));
    free_data_info(kind);
    LocalField<kRangeTextCapacity> range;
    append_line(info, code_template(RC_PACKAGE, CL_PACKAGE, CL_INDEX_TEXT), range_field(range, start.index, endIndex));
    append_line(info, constant_text_template(kDurationKeyText, CL_TIMESTAMP),
        held_duration_field(last.timestamp - start.timestamp));
    append_line(info, code_template(RC_DIR, CL_DIR), code_template(table.commandIn ? RC_UP : RC_DOWN));

    append_line(value, code_template(RC_ADDR), u8_template(addr));
    for (const ClassField& field : table.commandFields) {
        bool member = false;
        const std::string name = class_field_name(table.className, field, &member);
        dataInfo* key = create_data_info(static_cast<int>(field.key.size()), field.key.data(), D_TEXT, 0, 0);
        // A failed command's status stands out as a stalled handshake does.
        const bool mark = table.commandFailed && field.name == "csw.status";
        dataInfo* shown = make_named_field(name, class_field_flags(field, member), field.number,
            command_field_text(field), mark ? CL_STALL : CL_NONE, CL_NONE);
        append_line(value, key, shown);
        free_data_info(key);
        free_data_info(shown);
    }
    append_line(value, code_template(RC_STATE, CL_STATE),
        table.commandFailed ? code_template(RC_FAILED, CL_STALL) : code_template(RC_SUCCESS));

    free_kv_linked_list(m_parser.commandInfo);
    free_kv_linked_list(m_parser.commandValue);
    m_parser.commandInfo = info;
    m_parser.commandValue = value;
    m_parser.commandEnded = addr;
    m_parser.commandEndKey = transfer_key(addr, endpointAddress & 0x0F, (endpointAddress & 0x80) != 0);
    m_parser.commandAttr = 0;
}
