// SPDX-License-Identifier: BSD-3-Clause
// The mass storage class decoder for the bulk-only transport (USB Mass Storage Class Bulk-Only
// Transport 1.0): its two class requests, the command block wrapper with the SCSI command it
// carries (SCSI Primary and Block Commands), and the command status wrapper.
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/class_decoder.h"

namespace
{

struct CodeName {
    unsigned int code;
    const char* name;
};

template <size_t N> const char* find_name(const CodeName (&table)[N], unsigned int code)
{
    for (const CodeName& entry : table)
        if (entry.code == code)
            return entry.name;
    return nullptr;
}

// Bulk-Only Transport chapters 3.1 and 3.2.
constexpr uint8_t kBulkOnlyReset = 0xFF;
constexpr uint8_t kGetMaxLun = 0xFE;

// Chapter 5.1 and 5.2: the wrappers' sizes and signatures ("USBC", "USBS" little-endian).
constexpr int kCbwBytes = 31;
constexpr int kCswBytes = 13;
constexpr uint32_t kCbwSignature = 0x43425355;
constexpr uint32_t kCswSignature = 0x53425355;
// Chapter 5.3: bCSWStatus.
const CodeName kCswStatus[] = { { 0, "Passed" }, { 1, "Failed" }, { 2, "Phase Error" } };

// SCSI operation codes (SPC-4 and SBC-3 command tables) that USB storage devices are sent.
const CodeName kScsiOpcodes[] = { { 0x00, "TEST UNIT READY" }, { 0x03, "REQUEST SENSE" }, { 0x04, "FORMAT UNIT" },
    { 0x08, "READ(6)" }, { 0x0A, "WRITE(6)" }, { 0x12, "INQUIRY" }, { 0x15, "MODE SELECT(6)" },
    { 0x1A, "MODE SENSE(6)" }, { 0x1B, "START STOP UNIT" }, { 0x1D, "SEND DIAGNOSTIC" },
    { 0x1E, "PREVENT ALLOW MEDIUM REMOVAL" }, { 0x23, "READ FORMAT CAPACITIES" }, { 0x25, "READ CAPACITY(10)" },
    { 0x28, "READ(10)" }, { 0x2A, "WRITE(10)" }, { 0x2F, "VERIFY(10)" }, { 0x35, "SYNCHRONIZE CACHE(10)" },
    { 0x55, "MODE SELECT(10)" }, { 0x5A, "MODE SENSE(10)" }, { 0x88, "READ(16)" }, { 0x8A, "WRITE(16)" },
    { 0x85, "ATA PASS-THROUGH(16)" }, { 0x9E, "SERVICE ACTION IN(16)" }, { 0xA0, "REPORT LUNS" },
    { 0xA1, "ATA PASS-THROUGH(12)" }, { 0xA8, "READ(12)" }, { 0xAA, "WRITE(12)" } };

// SPC-4 table 48: sense keys.
const CodeName kSenseKeys[] = { { 0x0, "No Sense" }, { 0x1, "Recovered Error" }, { 0x2, "Not Ready" },
    { 0x3, "Medium Error" }, { 0x4, "Hardware Error" }, { 0x5, "Illegal Request" }, { 0x6, "Unit Attention" },
    { 0x7, "Data Protect" }, { 0x8, "Blank Check" }, { 0x9, "Vendor Specific" }, { 0xA, "Copy Aborted" },
    { 0xB, "Aborted Command" }, { 0xD, "Volume Overflow" }, { 0xE, "Miscompare" } };
// SPC-4 table D.1 (ASC << 8 | ASCQ): the additional sense codes storage devices report most.
const CodeName kAdditionalSense[]
    = { { 0x0000, "No additional sense information" }, { 0x0401, "Logical unit is in process of becoming ready" },
          { 0x0402, "Logical unit not ready, initializing command required" }, { 0x1100, "Unrecovered read error" },
          { 0x2000, "Invalid command operation code" }, { 0x2100, "Logical block address out of range" },
          { 0x2400, "Invalid field in CDB" }, { 0x2500, "Logical unit not supported" }, { 0x2700, "Write protected" },
          { 0x2800, "Not ready to ready change, medium may have changed" },
          { 0x2900, "Power on, reset, or bus device reset occurred" }, { 0x3A00, "Medium not present" } };
// SPC-4 table 61: peripheral device types.
const CodeName kDeviceTypes[] = { { 0x00, "Direct access block device" }, { 0x01, "Sequential access device" },
    { 0x05, "CD/DVD device" }, { 0x07, "Optical memory device" }, { 0x0E, "Simplified direct-access device" },
    { 0x1F, "Unknown or no device type" } };
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kReadCapacity10 = 0x25;
// The parts of the replies this decoder reads: INQUIRY up to the revision, READ CAPACITY(10)
// whole, fixed-format sense data up to the ASCQ.
constexpr int kInquiryBytes = 36;
constexpr int kReadCapacityBytes = 8;
constexpr int kSenseBytes = 14;

// An ASCII field of the INQUIRY data with its trailing blanks cut; other bytes become '.'.
std::string ascii_field(const unsigned char* p, int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '.';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

uint32_t le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t be32(const unsigned char* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

uint64_t be64(const unsigned char* p)
{
    return (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4);
}

// The fields of the command block cdb (length bytes) that say what it moves.
void add_scsi_fields(const unsigned char* cdb, int length, ClassTable& out)
{
    const unsigned int opcode = cdb[0];
    const char* name = find_name(kScsiOpcodes, opcode);
    out.add("SCSI Opcode", ClassValueKind::Hex, opcode, name ? name : "unknown command").name = "scsi.opcode";
    switch (opcode) {
    case 0x08: // READ(6) / WRITE(6): 21-bit LBA, 0 blocks means 256 (SBC-3 5.8).
    case 0x0A:
        if (length >= 6) {
            out.add("LBA", ClassValueKind::Unsigned, ((cdb[1] & 0x1F) << 16) | (cdb[2] << 8) | cdb[3]).name
                = "scsi.lba";
            out.add("Blocks", ClassValueKind::Unsigned, cdb[4] == 0 ? 256 : cdb[4]).name = "scsi.blocks";
        }
        break;
    case 0x28: // READ(10), WRITE(10), VERIFY(10): LBA bytes 2-5, blocks 7-8.
    case 0x2A:
    case 0x2F:
        if (length >= 10) {
            out.add("LBA", ClassValueKind::Unsigned, be32(cdb + 2)).name = "scsi.lba";
            out.add("Blocks", ClassValueKind::Unsigned, (cdb[7] << 8) | cdb[8]).name = "scsi.blocks";
        }
        break;
    case 0xA8: // READ(12), WRITE(12): LBA bytes 2-5, blocks 6-9.
    case 0xAA:
        if (length >= 12) {
            out.add("LBA", ClassValueKind::Unsigned, be32(cdb + 2)).name = "scsi.lba";
            out.add("Blocks", ClassValueKind::Unsigned, be32(cdb + 6)).name = "scsi.blocks";
        }
        break;
    case 0x88: // READ(16), WRITE(16): LBA bytes 2-9, blocks 10-13.
    case 0x8A:
        if (length >= 16) {
            out.add("LBA", ClassValueKind::Unsigned, static_cast<int64_t>(be64(cdb + 2))).name = "scsi.lba";
            out.add("Blocks", ClassValueKind::Unsigned, be32(cdb + 10)).name = "scsi.blocks";
        }
        break;
    case 0x03: // REQUEST SENSE, INQUIRY, MODE SENSE(6): allocation length in byte 4 (3-4).
    case 0x1A:
        if (length >= 6)
            out.add("Allocation Length", ClassValueKind::Unsigned, cdb[4]).name = "scsi.allocation_length";
        if (opcode == 0x1A && length >= 6)
            out.add("Page Code", ClassValueKind::Hex, cdb[2] & 0x3F).name = "scsi.page_code";
        break;
    case 0x12:
        if (length >= 6) {
            out.add("EVPD", ClassValueKind::Unsigned, cdb[1] & 0x01);
            out.add("Page Code", ClassValueKind::Hex, cdb[2]).name = "scsi.page_code";
            out.add("Allocation Length", ClassValueKind::Unsigned, (cdb[3] << 8) | cdb[4]).name
                = "scsi.allocation_length";
        }
        break;
    case 0x5A:
    case 0x23:
        if (length >= 10) {
            if (opcode == 0x5A)
                out.add("Page Code", ClassValueKind::Hex, cdb[2] & 0x3F).name = "scsi.page_code";
            out.add("Allocation Length", ClassValueKind::Unsigned, (cdb[7] << 8) | cdb[8]).name
                = "scsi.allocation_length";
        }
        break;
    default:
        break;
    }
}

class MscDecoder : public ClassDecoder
{
public:
    bool request(const SetupDataPackage& r, ClassTable& out) override
    {
        if (r.bRequest == kBulkOnlyReset)
            out.title = "Bulk-Only Mass Storage Reset";
        else if (r.bRequest == kGetMaxLun)
            out.title = "Get Max LUN";
        else
            return false;
        out.add("Interface", ClassValueKind::Unsigned, r.wIndex & 0xFF);
        out.add("wLength", ClassValueKind::Unsigned, r.wLength);
        return true;
    }

    bool controlData(const SetupDataPackage& r, const unsigned char* bytes, int n, ClassTable& out) override
    {
        if (r.bRequest != kGetMaxLun || n < 1)
            return false;
        out.title = "Get Max LUN Data";
        m_maxLun = bytes[0];
        char buf[32];
        std::snprintf(buf, sizeof buf, "%u logical unit%s", bytes[0] + 1u, bytes[0] == 0 ? "" : "s");
        out.add("Max LUN", ClassValueKind::Unsigned, bytes[0], buf);
        return true;
    }

    void learned(ClassTable& out) const override
    {
        if (m_maxLun < 0)
            return;
        out.add("Logical Units", ClassValueKind::Unsigned, m_maxLun + 1, "from GET MAX LUN");
    }

    bool endpointData(uint8_t endpointAddress, const unsigned char* bytes, int n, ClassTable& out) override
    {
        const bool in = (endpointAddress & 0x80) != 0;
        if (!in && n == kCbwBytes && le32(bytes) == kCbwSignature)
            return commandBlock(bytes, out);
        if (in && n == kCswBytes && le32(bytes) == kCswSignature) {
            m_pendingReply = 0;
            commandStatus(bytes, out);
            endCommand(bytes, out);
            return true;
        }
        // Chapter 6.7.2 and 6.7.3: the data stage moves at most the CBW's length; when it has,
        // the transfer is whole though its last packet was a full one.
        if (m_command.open && in == m_command.in && m_command.moved < m_command.dataLength) {
            m_command.moved += static_cast<uint32_t>(n);
            out.endsTransfer = m_command.moved >= m_command.dataLength;
        }
        if (in && m_pendingReply != 0)
            return commandReply(bytes, n, out);
        return false;
    }

    bool commandAhead(uint8_t endpointAddress, const unsigned char* bytes, int n, ClassTable& out) const override
    {
        if ((endpointAddress & 0x80) != 0 || n != kCbwBytes || le32(bytes) != kCbwSignature)
            return false;
        ClassTable fields;
        out.commandStep = ClassCommandStep::Begins;
        command_head(read_command(bytes, fields), out);
        return true;
    }

private:
    // Chapter 5.1: signature, tag, data length, flags, LUN, command length, command block.
    bool commandBlock(const unsigned char* b, ClassTable& out)
    {
        // The first data-in packet of these commands holds the reply this decoder reads.
        const uint8_t opcode = b[15];
        const bool dataIn = (b[12] & 0x80) != 0 && le32(b + 8) != 0;
        m_pendingReply
            = dataIn && (opcode == kInquiry || opcode == kReadCapacity10 || opcode == kRequestSense) ? opcode : 0;
        // The command runs until its CSW: what its row will show is kept until then.
        m_command = read_command(b, out);
        m_sense = Sense {};
        out.commandStep = ClassCommandStep::Begins;
        command_head(m_command, out);
        return true;
    }

    // The row of the command the CSW b ends (its tag is the open command's) into out.
    void endCommand(const unsigned char* b, ClassTable& out)
    {
        if (!m_command.open || le32(b + 4) != m_command.tag)
            return;
        m_command.open = false;
        out.commandStep = ClassCommandStep::Ends;
        command_head(m_command, out);
        ClassTable row;
        row.fields = std::move(out.commandFields);
        // Chapter 6.7: the residue is what of the expected length was not moved.
        const uint32_t residue = le32(b + 8);
        const uint32_t moved = residue <= m_command.dataLength ? m_command.dataLength - residue : 0;
        char bytes[32];
        std::snprintf(bytes, sizeof bytes, "%u bytes", moved);
        row.add("Moved", ClassValueKind::Unsigned, moved, bytes).name = "msc.bytes";
        const char* status = find_name(kCswStatus, b[12]);
        row.add("Status", ClassValueKind::Unsigned, b[12], status ? status : "Reserved").name = "csw.status";
        if (m_sense.valid) {
            const char* key = find_name(kSenseKeys, m_sense.key);
            const char* sense = find_name(kAdditionalSense, (unsigned(m_sense.asc) << 8) | m_sense.ascq);
            row.add("Sense Key", ClassValueKind::Hex, m_sense.key, key ? key : "Reserved").name = "scsi.sense_key";
            char code[16];
            std::snprintf(code, sizeof code, "0x%02x/0x%02x", m_sense.asc, m_sense.ascq);
            row.add("ASC/ASCQ", ClassValueKind::Hex, (m_sense.asc << 8) | m_sense.ascq, sense ? sense : code, 4).name
                = "scsi.asc_ascq";
        }
        out.commandFields = std::move(row.fields);
        out.commandFailed = b[12] != 0;
    }

    // The reply of the command block before it (SPC-4 6.4.2 INQUIRY data, SBC-3 5.16 READ
    // CAPACITY(10) data, SPC-4 4.5.3 fixed-format sense data).
    bool commandReply(const unsigned char* b, int n, ClassTable& out)
    {
        const uint8_t opcode = m_pendingReply;
        m_pendingReply = 0;
        if (opcode == kInquiry && n >= kInquiryBytes) {
            out.title = "SCSI INQUIRY Data";
            const char* type = find_name(kDeviceTypes, b[0] & 0x1F);
            out.add("Peripheral Device Type", ClassValueKind::Hex, b[0] & 0x1F, type ? type : "");
            out.add("Removable", ClassValueKind::Unsigned, b[1] >> 7, (b[1] & 0x80) ? "removable medium" : "");
            out.add("Version", ClassValueKind::Hex, b[2]);
            out.addText("Vendor", ascii_field(b + 8, 8));
            out.addText("Product", ascii_field(b + 16, 16));
            out.addText("Revision", ascii_field(b + 32, 4));
            return true;
        }
        if (opcode == kReadCapacity10 && n >= kReadCapacityBytes) {
            out.title = "SCSI READ CAPACITY(10) Data";
            const uint32_t lastLba = be32(b);
            const uint32_t blockLength = be32(b + 4);
            char buf[48];
            std::snprintf(buf, sizeof buf, "%llu bytes in all",
                static_cast<unsigned long long>((uint64_t(lastLba) + 1) * blockLength));
            out.add("Last LBA", ClassValueKind::Unsigned, lastLba);
            out.add("Block Length", ClassValueKind::Unsigned, blockLength, buf);
            return true;
        }
        if (opcode == kRequestSense && n >= kSenseBytes) {
            out.title = "SCSI Sense Data";
            out.add("Response Code", ClassValueKind::Hex, b[0] & 0x7F,
                (b[0] & 0x7F) == 0x70       ? "current errors"
                    : (b[0] & 0x7F) == 0x71 ? "deferred errors"
                                            : "");
            const char* key = find_name(kSenseKeys, b[2] & 0x0F);
            out.add("Sense Key", ClassValueKind::Hex, b[2] & 0x0F, key ? key : "Reserved").name = "scsi.sense_key";
            const char* sense = find_name(kAdditionalSense, (unsigned(b[12]) << 8) | b[13]);
            out.add("ASC", ClassValueKind::Hex, b[12], sense ? sense : "").name = "scsi.asc";
            out.add("ASCQ", ClassValueKind::Hex, b[13]).name = "scsi.ascq";
            m_sense = Sense { true, static_cast<uint8_t>(b[2] & 0x0F), b[12], b[13] };
            return true;
        }
        return false;
    }

    uint8_t m_pendingReply = 0; // opcode whose reply the next data-in packet holds, or 0
    int m_maxLun = -1; // the answer to GET MAX LUN, -1 before one was seen

    // The command between its CBW and its CSW: what its row shows.
    struct OpenCommand {
        bool open = false;
        uint32_t tag = 0;
        uint32_t dataLength = 0; // dCBWDataTransferLength
        uint32_t moved = 0; // data stage bytes taken so far
        bool in = false;
        uint8_t opcode = 0;
        uint8_t lun = 0;
        std::vector<ClassField> fields; // LBA and blocks of a read or write
    };
    OpenCommand m_command;
    // The sense data a REQUEST SENSE of the open command returned.
    struct Sense {
        bool valid = false;
        uint8_t key = 0;
        uint8_t asc = 0;
        uint8_t ascq = 0;
    };
    Sense m_sense;

    // The Enumeration View fields of the CBW b into out, and the command it begins.
    static OpenCommand read_command(const unsigned char* b, ClassTable& out)
    {
        out.title = "Mass Storage CBW";
        out.addText("Signature", "USBC").name = "cbw.signature";
        out.add("Tag", ClassValueKind::Hex, le32(b + 4), "", 8).name = "cbw.tag";
        out.add("Data Length", ClassValueKind::Unsigned, le32(b + 8), "bytes").name = "cbw.data_length";
        const bool in = (b[12] & 0x80) != 0;
        out.add("Flags", ClassValueKind::Hex, b[12], in ? "Data In" : "Data Out").name = "cbw.flags";
        out.add("LUN", ClassValueKind::Unsigned, b[13] & 0x0F).name = "cbw.lun";
        const int length = b[14] & 0x1F;
        out.add("CB Length", ClassValueKind::Unsigned, length);
        add_scsi_fields(b + 15, length < 16 ? length : 16, out);
        OpenCommand command;
        command.open = true;
        command.tag = le32(b + 4);
        command.dataLength = le32(b + 8);
        command.in = in;
        command.opcode = b[15];
        command.lun = b[13] & 0x0F;
        for (const ClassField& field : out.fields)
            if (field.name == "scsi.lba" || field.name == "scsi.blocks")
                command.fields.push_back(field);
        return command;
    }

    // What a command's row shows from its CBW on: its kind, name and direction, and its opcode,
    // tag, LUN and the LBA and blocks of a read or write, as the first command fields.
    static void command_head(const OpenCommand& command, ClassTable& out)
    {
        const char* name = find_name(kScsiOpcodes, command.opcode);
        char unknown[32];
        std::snprintf(unknown, sizeof unknown, "unknown command 0x%02x", command.opcode);
        out.commandKind = "SCSI Command";
        out.commandName = name ? name : unknown;
        out.commandIn = command.in && command.dataLength != 0;
        ClassTable row;
        row.add("Command", ClassValueKind::Hex, command.opcode, out.commandName).name = "scsi.opcode";
        row.add("Tag", ClassValueKind::Hex, command.tag, "", 8).name = "cbw.tag";
        row.add("LUN", ClassValueKind::Unsigned, command.lun).name = "cbw.lun";
        for (const ClassField& field : command.fields)
            row.fields.push_back(field);
        out.commandFields = std::move(row.fields);
    }

    // Chapter 5.2: signature, tag, residue, status.
    static bool commandStatus(const unsigned char* b, ClassTable& out)
    {
        out.title = "Mass Storage CSW";
        out.addText("Signature", "USBS").name = "csw.signature";
        out.add("Tag", ClassValueKind::Hex, le32(b + 4), "", 8).name = "csw.tag";
        out.add("Data Residue", ClassValueKind::Unsigned, le32(b + 8), "bytes").name = "csw.residue";
        const char* status = find_name(kCswStatus, b[12]);
        out.add("Status", ClassValueKind::Unsigned, b[12], status ? status : "Reserved").name = "csw.status";
        return true;
    }
};

} // namespace

std::unique_ptr<ClassDecoder> make_msc_decoder(const ClassContext&)
{
    return std::make_unique<MscDecoder>();
}
