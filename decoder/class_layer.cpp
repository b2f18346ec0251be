// SPDX-License-Identifier: BSD-3-Clause
// Routing of class traffic to the class decoder of its interface, and the decoders' lifetime
// per device address. What each class decodes is its own file's (class_hid.cpp, ...).
#include "decoder/class_layer.h"
#include "decoder/usb_ch9.h"

#include "decoder/class_table.h"
#include "decoder/row_fields.h"
#include "decoder/device_catalog.h"

#include <QDebug>
#include <cstring>

namespace
{

// The hub class code (USB 2.0 chapter 11.23.1): a hub's class requests to the device or to
// "Other" (a port) go to its interface 0.
constexpr uint8_t kHubClass = 0x09;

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
        context.device = m_parser.deviceClasses[addr].device;
        context.lookup = this;
        slot.decoder = make_class_decoder(context);
        slot.codes = codes;
    }
    return slot.decoder.get();
}

ClassDecoder* ClassLayer::existingDecoder(uint8_t addr, uint8_t interfaceNumber) const
{
    if (addr >= kDeviceAddressCount || interfaceNumber >= kClassInterfaceCapacity)
        return nullptr;
    return m_slots[addr][interfaceNumber].decoder.get();
}

void ClassLayer::pushTable(ClassTable& table, uint8_t addr, uint8_t interfaceNumber)
{
    // The class that filled it names the table for readers ("class": "msc" in jsonl).
    const char* name = class_decoder_name(m_slots[addr][interfaceNumber].codes);
    table.className = name != nullptr ? name : "";
    push_class_table(m_parser, table);
}

uint8_t ClassLayer::classRequestInterface(uint8_t addr, const SetupDataPackage& request) const
{
    switch (request.bmRequestType & 0x1F) {
    case kRecipientInterface:
        return static_cast<uint8_t>(request.wIndex & 0xFF);
    case kRecipientEndpoint:
        return m_parser.deviceClasses[addr].endpointInterface[endpoint_slot(request.wIndex & 0xFF)];
    case kRecipientDevice:
    case kRecipientOther: {
        // A hub's own and its ports' requests (USB 2.0 chapter 11.24.2): the hub class lives on
        // interface 0, the only interface a hub has. No other class defines such requests.
        const ClassCodes& first = m_parser.deviceClasses[addr].interfaces[0];
        return first.known && first.classCode == kHubClass ? 0 : kNoInterface;
    }
    default:
        return kNoInterface;
    }
}

void ClassLayer::onRequest(uint8_t addr, const SetupDataPackage& request)
{
    if (addr >= kDeviceAddressCount)
        return;
    const unsigned int type = (request.bmRequestType >> 5) & 0x03;
    if (type == kStandardType && request.bRequest == kSetInterface
        && (request.bmRequestType & 0x1F) == kRecipientInterface) {
        const uint8_t interfaceNumber = static_cast<uint8_t>(request.wIndex & 0xFF);
        ClassDecoder* decoder = decoderAt(addr, interfaceNumber);
        ClassTable table;
        if (decoder && decoder->interfaceSelected(request, table))
            pushTable(table, addr, interfaceNumber);
        publishLearned(addr);
        return;
    }
    if (type != kClassType)
        return;
    const uint8_t interfaceNumber = classRequestInterface(addr, request);
    ClassDecoder* decoder = decoderAt(addr, interfaceNumber);
    ClassTable table;
    if (decoder && decoder->request(request, table))
        pushTable(table, addr, interfaceNumber);
    publishLearned(addr);
}

void ClassLayer::onClassDescriptor(
    uint8_t addr, uint8_t interfaceNumber, uint8_t alternate, const unsigned char* bytes, int n)
{
    if (n < 2 || addr >= kDeviceAddressCount)
        return;
    ClassDecoder* decoder = decoderAt(addr, interfaceNumber);
    if (decoder)
        decoder->classDescriptor(alternate, bytes, n);
    publishLearned(addr);
}

void ClassLayer::onControlData(uint8_t addr, const SetupDataPackage& request, const unsigned char* bytes, int n)
{
    if (n <= 0 || addr >= kDeviceAddressCount)
        return;
    const unsigned int type = (request.bmRequestType >> 5) & 0x03;
    const unsigned int recipient = request.bmRequestType & 0x1F;
    const unsigned int descriptorType = request.wValue >> 8;
    uint8_t interfaceNumber = kNoInterface;
    if (type == kClassType)
        interfaceNumber = classRequestInterface(addr, request);
    else if (type == kStandardType && request.bRequest == kGetDescriptor && recipient == kRecipientInterface
        && descriptorType >= kFirstClassDescriptor && descriptorType <= kLastClassDescriptor)
        interfaceNumber = static_cast<uint8_t>(request.wIndex & 0xFF);
    ClassDecoder* decoder = decoderAt(addr, interfaceNumber);
    ClassTable table;
    if (decoder && decoder->controlData(request, bytes, n, table))
        pushTable(table, addr, interfaceNumber);
    publishLearned(addr);
}

void ClassLayer::publishLearned(uint8_t addr)
{
    // Every interface of the device: a stream's rate may be set on a clock of another one.
    for (size_t number = 0; number < m_slots[addr].size(); ++number) {
        const ClassDecoder* decoder = m_slots[addr][number].decoder.get();
        if (decoder == nullptr)
            continue;
        ClassTable learned;
        decoder->learned(learned);
        if (!learned.fields.empty())
            m_parser.deviceCatalog->setLearned(
                addr, static_cast<uint8_t>(number), learned, m_parser.currentTableOrigin().pto_package);
    }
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
    if (table.commandStep == ClassCommandStep::Begins) {
        CommandStart& start = m_commands[addr];
        const bool tried = start.open && start.tried.size() == static_cast<size_t>(n)
            && std::memcmp(start.tried.data(), bytes, static_cast<size_t>(n)) == 0;
        start.tried.clear();
        if (!tried)
            beginCommand(addr, endpointAddress, table);
    }
    else if (table.commandStep == ClassCommandStep::Ends)
        endCommand(addr, endpointAddress, table);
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

// The value lines of a command's row: its address and the fields the class gave it.
void append_command_fields(kvLinkedList* value, uint8_t addr, const ClassTable& table)
{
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
}

// The kind line that starts a command's row, at the time it began; the kind names the class
// for readers, as a class table's title does.
void append_command_kind(kvLinkedList* info, const ClassTable& table, uint64_t timestamp)
{
    dataInfo* kind = make_named_field(table.className, 0, 0, table.commandKind, CL_TRANSFER, CL_NONE);
    append_line(info, kind, held_time_field(timestamp));
    free_data_info(kind);
}

// The two empty lists of a command's row; false, with a log line, when there is no memory for them.
bool make_command_lists(uint8_t addr, kvLinkedList** info, kvLinkedList** value)
{
    *info = create_kv_linked_list();
    *value = create_kv_linked_list();
    if (*info != nullptr && *value != nullptr)
        return true;
    free_kv_linked_list(*info);
    free_kv_linked_list(*value);
    qWarning("class command of address %u: no memory for its row", addr);
    return false;
}

} // namespace

void ClassLayer::onRefusedData(uint8_t addr, uint8_t endpointAddress, const unsigned char* bytes, int n)
{
    if (n <= 0 || addr >= kDeviceAddressCount || (endpointAddress & 0x80) != 0)
        return;
    const uint8_t interfaceNumber = m_parser.deviceClasses[addr].endpointInterface[endpoint_slot(endpointAddress)];
    if (interfaceNumber == kNoInterface)
        return;
    ClassDecoder* decoder = decoderAt(addr, interfaceNumber);
    ClassTable table;
    if (!decoder || !decoder->commandAhead(endpointAddress, bytes, n, table))
        return;
    CommandStart& start = m_commands[addr];
    if (start.open && start.tried.size() == static_cast<size_t>(n)
        && std::memcmp(start.tried.data(), bytes, static_cast<size_t>(n)) == 0)
        return; // refused again: its command began at the first try
    const char* name = class_decoder_name(m_slots[addr][interfaceNumber].codes);
    table.className = name != nullptr ? name : "";
    beginCommand(addr, endpointAddress, table);
    start.tried.assign(bytes, bytes + n);
}

void ClassLayer::beginCommand(uint8_t addr, uint8_t endpointAddress, const ClassTable& table)
{
    CommandStart& start = m_commands[addr];
    start.open = true;
    // From the first packet of the wrapper's transfer: its NAKed tries belong to the command.
    const EndpointTransfer* transfer = m_parser.curTransfer;
    start.index = transfer != nullptr ? transfer->record.startIndex : m_parser.curToken.index;
    start.timestamp = transfer != nullptr ? transfer->record.timestamp : m_parser.curToken.timestamp;
    // Its row is placed open now, above the transfers that follow, with what the wrapper tells.
    kvLinkedList* info = nullptr;
    kvLinkedList* value = nullptr;
    if (!make_command_lists(addr, &info, &value))
        return;
    append_command_kind(info, table, start.timestamp);
    append_line(info, code_template(RC_DIR, CL_DIR), code_template(table.commandIn ? RC_UP : RC_DOWN));
    append_command_fields(value, addr, table);
    append_line(value, code_template(RC_STATE, CL_STATE), code_template(RC_STATE_OPEN));
    handCommandRow(addr, endpointAddress, info, value);
    m_parser.commandBegan = addr;
}

void ClassLayer::endCommand(uint8_t addr, uint8_t endpointAddress, const ClassTable& table)
{
    CommandStart& start = m_commands[addr];
    if (!start.open)
        return; // an end whose beginning this capture does not hold
    start.open = false;
    start.tried.clear();
    // The command ends with the handshake that took its last wrapper, the packet after it.
    const PackageData& last = m_parser.curData;
    const uint32_t endIndex = last.index + 1;
    kvLinkedList* info = nullptr;
    kvLinkedList* value = nullptr;
    if (!make_command_lists(addr, &info, &value))
        return;
    append_command_kind(info, table, start.timestamp);
    LocalField<kRangeTextCapacity> range;
    append_line(info, code_template(RC_PACKAGE, CL_PACKAGE, CL_INDEX_TEXT), range_field(range, start.index, endIndex));
    append_line(info, constant_text_template(kDurationKeyText, CL_TIMESTAMP),
        held_duration_field(last.timestamp - start.timestamp));
    append_line(info, code_template(RC_DIR, CL_DIR), code_template(table.commandIn ? RC_UP : RC_DOWN));
    append_command_fields(value, addr, table);
    append_line(value, code_template(RC_STATE, CL_STATE),
        table.commandFailed ? code_template(RC_FAILED, CL_STALL) : code_template(RC_SUCCESS));
    handCommandRow(addr, endpointAddress, info, value);
    m_parser.commandEnded = addr;
}

void ClassLayer::handCommandRow(uint8_t addr, uint8_t endpointAddress, kvLinkedList* info, kvLinkedList* value)
{
    free_kv_linked_list(m_parser.commandInfo);
    free_kv_linked_list(m_parser.commandValue);
    m_parser.commandInfo = info;
    m_parser.commandValue = value;
    m_parser.commandKey = transfer_key(addr, endpointAddress & 0x0F, (endpointAddress & 0x80) != 0);
}
