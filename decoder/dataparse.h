// SPDX-License-Identifier: BSD-3-Clause
// The USB protocol decoder object. One dataParse turns the packet stream, one call per packet,
// into display rows left in its row slots, Enumeration View tables in its table chain, and an 8-bit
// result code telling the dispatcher what happened.
//
// Rules of use:
// - Every member runs on the consumer thread, one packet at a time, without locks; the only
//   exceptions are the packet store (filled by the GUI thread before a replay starts, then read
//   by the replay thread) and the capture data file wrappers (see the recorder lock below).
// - Row slots hold kvLinkedList* or null. The dispatcher takes a list out of its slot (and
//   clears the slot); from then on the list is the dispatcher's.
// - The packet records are packed. Of a PackageData only the first len bytes of bytes[] are
//   meaningful (the tail keeps whatever an earlier, longer packet left there).
// - The hold-back queue, the SOF store, the address/endpoint registry and the packet store are
//   module state shared by every decoder object; constructing a decoder empties the first two.
// - A push refused by its rule, or one whose list cannot be made, releases the fields given to
//   it: a pushed field is never left to the caller.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decoder/addr_ep_registry.h"
#include "decoder/packet_file.h"
#include "decoder/push_rules.h"
#include "decoder/transfer_state.h"
#include "records/datainfo.h"
#include "records/table_origin.h"
#include "storage/capture_index.h"
#include "storage/packet_index.h"

struct HierarchyData;
class ClassLayer;
class DeviceCatalog;

// The live capture data file as a save finds it (dataParse::beginSave).
struct SaveSource {
    std::string path; // its name ("data/capusbdata.tavlo"), which may be gone
    // Where its bytes can be read until endSave, also when the name is gone
    // ("/proc/self/fd/N"); empty when there is no live file (recording failed).
    std::string readPath;
    uint64_t packets = 0; // records it holds
};

// What the recorder holds and what went wrong (dataParse::recorderState).
struct RecorderState {
    bool recording = false; // a live file takes records
    uint64_t packets = 0; // records in the live file
    uint64_t notRecorded = 0; // live packets refused since the live file was started afresh
    bool sinceSave = false; // the live file was started afresh by a save (not by Clear or Open)
    uint64_t problems = 0; // failures so far: a new one raises the count
    std::string problem; // the latest failure, in words with its cause; empty when none
};

#pragma pack(push, 1)

// Summary of the packet decoded last.
struct PackageInfo {
    uint8_t pid;
    uint64_t delta; // timestamp minus the previous decoded packet's (wraps)
    uint64_t timestamp; // nanoseconds since capture start
    uint32_t index; // packet number, from 1
    uint16_t dataLen; // whole length for a data packet, 0 otherwise
};

struct PackageToken {
    uint8_t pid;
    uint64_t delta;
    uint64_t timestamp;
    uint32_t index;
    uint16_t reserved;
    unsigned char raw[4]; // PID and two bytes (three for SPLIT), rest 0
};

struct PackageData {
    uint8_t pid;
    uint64_t delta;
    uint64_t timestamp;
    uint32_t index;
    uint16_t len; // whole packet, PID and CRC16 included
    uint8_t rawPid;
    unsigned char bytes[4096]; // the whole packet, PID first; only len bytes are meaningful
    uint16_t crc16; // last two bytes, little-endian
};

struct PackageHandShake {
    uint8_t pid;
    uint64_t delta;
    uint64_t timestamp;
    uint32_t index;
    uint16_t reserved;
    uint8_t rawPid;
};

struct TransactionData {
    uint64_t delta;
    uint64_t timestamp;
    uint32_t startIndex;
    uint32_t endIndex; // 0 until the transaction closes
    uint8_t fixed0; // always 0
    uint8_t fixed1; // always 1
    PackageToken token;
    PackageData data;
    PackageHandShake handshake;
};

struct TransfersData {
    uint8_t transferType; // 0 control, 1 isochronous, 2 bulk, 3 interrupt, 0xFF unknown
    uint8_t addr;
    uint8_t ep;
    uint8_t dir; // 8 IN endpoint, 0 OUT endpoint or control
    uint32_t maxPacket;
    uint64_t delta;
    uint64_t timestamp;
    uint32_t startIndex;
    uint32_t endIndex; // 0 until the transfer ends
    uint8_t state; // 4 when made
    uint8_t unused;
    TransactionData transaction; // all zeros
};

// The eight SETUP bytes (USB 2.0 chapter 9.3).
struct SetupDataPackage {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};

// Standard descriptors (USB 2.0 chapter 9.6), in their wire layout.
struct DeviceDescriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
};

struct ConfigDescriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t wTotalLength;
    uint8_t bNumInterfaces;
    uint8_t bConfigurationValue;
    uint8_t iConfiguration;
    uint8_t bmAttributes;
    uint8_t bMaxPower;
};

struct StringDescriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t wData[62]; // UTF-16LE code units (LANGIDs for the language-ID table)
};

struct InterfaceDescriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bInterfaceNumber;
    uint8_t bAlternateSetting;
    uint8_t bNumEndpoints;
    uint8_t bInterfaceClass;
    uint8_t bInterfaceSubClass;
    uint8_t bInterfaceProtocol;
    uint8_t iInterface;
};

struct EndpointDescriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bEndpointAddress;
    uint8_t bmAttributes;
    uint16_t wMaxPacketSize;
    uint8_t bInterval;
    uint8_t bRefresh;
    uint8_t bSynchAddress;
};

// How much of one descriptor of a walk is there: its own length, the bytes of it collected,
// and whether the request's wLength (rather than an answer that ended early) cut the data stage.
struct DescriptorExtent {
    int bLength;
    int have; // bytes present, at most bLength
    bool byLength;
    // True when the field of width bytes at offset is there.
    bool holds(int offset, int width) const { return offset + width <= have; }
    bool cut() const { return have < bLength; }
};

// An endpoint announced by an endpoint descriptor; identified by (addr, ep, dir).
struct PointInfo {
    uint8_t transferType;
    uint8_t addr;
    uint8_t ep;
    uint8_t dir; // bEndpointAddress >> 4
    uint32_t maxPacket; // wMaxPacketSize bits 0..10
};

// Class codes of a device or one of its interfaces, as its descriptor announced them.
struct ClassCodes {
    uint8_t known; // 1 once a descriptor announced them
    uint8_t classCode;
    uint8_t subClass;
    uint8_t protocol;
};

#pragma pack(pop)

// The transfer of one device address and endpoint: its state, its header, the data it collected
// and the value fields pushed for its row. Every address and endpoint has its own, so traffic to
// one endpoint never joins another's transfer.
struct EndpointTransfer {
    uint8_t state = kTransferIdle; // a TransferState (decoder/transfer_state.h)
    uint16_t key = 0xFFFF; // its transfer_key
    TransfersData record {}; // header fields as the transfer started; endIndex set when it ends
    uint32_t lastIndex = 0; // packet index of the latest packet of its transactions
    uint64_t lastTime = 0; // and its timestamp (the transfer's duration ends there)
    SetupDataPackage request {}; // control transfers: the SETUP request of its setup stage
    uint16_t collectLen = 0; // bytes collected; wraps at 65536 like a 16-bit count
    uint16_t expectLen = 0; // wLength of its request
    bool dataFull = false; // its collected data has been pushed into its value
    bool addressShown = false; // its value shows "Addr" and "Point" already
    // One of its transactions came to Error and no data got through after it: the data it
    // collected may lack what that transaction carried, and it cannot end as "Success".
    bool errorPending = false;
    bool in = false; // its data goes from the device to the host
    uint64_t lastStart = 0; // time of its latest transaction's token (isochronous runs)
    // A start-split OUT or SETUP's data, until the complete-split's handshake says whether the
    // device took it (the hub's answer to the start-split says only that the hub did).
    bool splitDataPending = false;
    uint8_t splitDataPid = 0;
    std::vector<unsigned char> splitData;
    std::vector<unsigned char> collected; // the collected bytes, at least collectLen of them
    kvLinkedList* value = nullptr; // value fields pushed so far; owned until the transfer ends
};

constexpr int kDeviceAddressCount = 128; // 7-bit device addresses
// Interface numbers and endpoints whose classes are kept per device address: an interface
// number beyond 31 is rare enough that its class requests may show as numbers.
constexpr int kClassInterfaceCapacity = 32;
constexpr int kClassEndpointSlots = 32; // endpoint number, plus 16 for an IN endpoint
constexpr uint8_t kNoInterface = 0xFF;

// What the descriptors decoded for one device address say about its classes: class requests
// are named from the class of the device, interface or endpoint they address.
struct DeviceClasses {
    ClassCodes device; // from the device descriptor
    ClassCodes interfaces[kClassInterfaceCapacity]; // by bInterfaceNumber
    uint8_t endpointInterface[kClassEndpointSlots]; // interface that announced it, kNoInterface
};

static_assert(sizeof(PackageInfo) == 23, "packed packet summary");
static_assert(sizeof(PackageToken) == 27, "packed token record");
static_assert(sizeof(DeviceDescriptor) == 18, "device descriptor layout");
static_assert(sizeof(ConfigDescriptor) == 9, "configuration descriptor layout");
static_assert(sizeof(StringDescriptor) == 126, "string descriptor record");
static_assert(sizeof(InterfaceDescriptor) == 9, "interface descriptor layout");
static_assert(sizeof(EndpointDescriptor) == 9, "endpoint descriptor layout");
static_assert(sizeof(SetupDataPackage) == 8, "setup request layout");

// Result code bits of PackageParse.
enum ParseResult : int {
    PR_TRANSACTION_START = 0x01,
    PR_TRANSACTION_END = 0x02,
    PR_TRANSFER_START = 0x04,
    PR_TRANSFER_END = 0x08,
    PR_TRANSACTION_MODE = 0x60,
    PR_CALL_AGAIN = 0x80,
};

constexpr unsigned char kNoFollowingPid = 0xFF;
constexpr int kPointInfoCapacity = 128;
// Transfer keys: device address (7 bits), endpoint number (4 bits) and direction (1 for IN).
// An IN and an OUT endpoint of one number are two endpoints (USB 2.0 chapter 9.6.6) with
// transfers of their own; endpoint 0 is the control endpoint, whose transfers run both ways,
// so its key always has direction 0.
constexpr int kTransferKeys = 128 * 16 * 2;
constexpr uint16_t kNoTransfer = 0xFFFF;
constexpr uint16_t transfer_key(unsigned addr, unsigned ep, bool in = false)
{
    return static_cast<uint16_t>((addr & 0x7F) * 32 + (ep & 0x0F) * 2 + ((in && (ep & 0x0F) != 0) ? 1 : 0));
}
// The device address and endpoint number a transfer key was made of.
constexpr uint8_t transfer_key_address(uint16_t key)
{
    return static_cast<uint8_t>((key / 32) & 0x7F);
}
constexpr uint8_t transfer_key_endpoint(uint16_t key)
{
    return static_cast<uint8_t>((key / 2) & 0x0F);
}
static_assert(
    transfer_key_address(transfer_key(93, 11, true)) == 93 && transfer_key_endpoint(transfer_key(93, 11, true)) == 11,
    "a transfer key gives back its address and endpoint");

// Hold-back queue node: a packet waiting until the packet after it is known.
struct PacketNode {
    uint64_t timestamp;
    uint64_t captureIndex; // storage/capture_index.h
    int32_t len;
    bool damaged; // failed the packet checks: decoded into its damaged row only
    unsigned char* data; // heap copy, null when len is 0
    PacketNode* next;
};

// Hold-back queue (module state shared by all decoder objects; consumer thread only).
// Appends a copy at the tail: the new count, or -1 (packet lost) when len is outside 0..4096
// or memory runs out. damaged marks a packet that failed its checks.
int PrePackageSave(const unsigned char* bytes, int len, uint64_t timestamp, bool damaged = false,
    uint64_t captureIndex = kNoCaptureIndex);
// Removes the head into buffer (4096 bytes): its length, or -1 when the queue is empty.
// *damaged and *captureIndex (may be null) get the packet's mark and capture index.
int PrePackageGetData(
    unsigned char* buffer, int* len, uint64_t* timestamp, bool* damaged = nullptr, uint64_t* captureIndex = nullptr);
int PrePackageGetSize();
// A node holding a copy of len bytes; null when len is outside 0..4096 or memory runs out.
// Release it with releaseNode.
PacketNode* createNode(const unsigned char* bytes, int len, uint64_t timestamp);
void releaseNode(PacketNode* node);
// Empties the hold-back queue and the stored SOF (a new decoder starts with neither).
void resetHoldBackState();

// The loaded capture: its packets (filled by the GUI thread before a replay, then read by the
// replay thread and any reader of the capture; no lock), and the nanoseconds the replay takes
// off every stored timestamp, so that a pcap or pcapng file's wall-clock times show relative to
// its first packet (0 for Quillon's own files; the stored timestamps stay as read, and an
// export writes them unchanged).
struct LoadedCapture {
    PacketIndex packets;
    uint64_t timeOrigin = 0;
    // Packets whose bytes could not be read back (their file was cut short since it was
    // opened); any thread.
    std::atomic<uint64_t> unreadable { 0 };
    // The errno of the first of them (0: the file was cut short); any thread, set before the
    // count leaves 0.
    std::atomic<int> unreadableErrno { 0 };
};
extern LoadedCapture g_loaded;

// UTF-8 form of one UTF-16 code unit into out (3 bytes of room); returns 1, 2 or 3.
int unicode2utf8(uint16_t unit, char* out);

// Every row slot of the decoder, once, in declaration order: the Package View row and its child
// row, the Data View row, the Transfers View packet row, and the transaction and transfer
// fields. Every place that goes over the slots (creation, release, the dispatch's release, the
// benchmarks and the tests) expands this list, so a slot added here cannot be forgotten there.
#define QUILLON_ROW_SLOTS(X)                                                                                           \
    X(rawPackageInfo)                                                                                                  \
    X(rawPackageValue)                                                                                                 \
    X(rawPackageParseInfo)                                                                                             \
    X(rawPackageParseValue)                                                                                            \
    X(capDataInfo)                                                                                                     \
    X(capDataValue)                                                                                                    \
    X(viewPackageInfo)                                                                                                 \
    X(viewPackageValue)                                                                                                \
    X(splitPackageInfo)                                                                                                \
    X(splitPackageValue)                                                                                               \
    X(transactionInfo)                                                                                                 \
    X(transactionStartValue)                                                                                           \
    X(transactionValue)                                                                                                \
    X(transactionEndInfo)                                                                                              \
    X(transactionEndValue)                                                                                             \
    X(transferInfo)                                                                                                    \
    X(transferValue)                                                                                                   \
    X(transferEndInfo)                                                                                                 \
    X(transferEndValue)                                                                                                \
    X(commandInfo)                                                                                                     \
    X(commandValue)

class dataParse : public QObject
{
    Q_OBJECT
public:
    // Opens the live capture data file, clears every state and row slot, and empties the
    // hold-back queue and the SOF store left by an earlier decoder; sets DataParse.
    explicit dataParse(QObject* parent);
    // Releases the collection buffer and whatever rows are still in the slots; the capture
    // data file stays open (its owner closes it).
    ~dataParse() override;
    dataParse(const dataParse&) = delete;
    dataParse& operator=(const dataParse&) = delete;

    // ---- packet parser ----
    // Decodes one packet; see ParseResult. Call again with the same packet while 0x80 is set.
    // A packet failing the checks is logged ("unknown data[%d]:%s") and becomes a damaged row
    // (damagedToTable) in bus order: at once, or after the packets held back before it. It
    // changes no other state and takes no packet number. Nothing is shown for a null packet
    // or a length outside 1..4096.
    // captureIndex is the packet's capture index (storage/capture_index.h): its rows show it as
    // the frame number, and the packet file keeps it. Repeated calls pass the same one.
    int PackageParse(
        const unsigned char* packet, int len, unsigned long timestamp, uint64_t captureIndex = kNoCaptureIndex);
    // The capture has ended: decodes what is still held back (the stored SOF first, then the
    // held-back packets, oldest first, with no following PID), then closes the open transaction
    // (0x02) and ends every running transfer, oldest first (0x08, "open" unless complete),
    // one step per call, with 0x80 set while more remain. 0 when nothing was left.
    int PackageParseEnd();
    unsigned int get_package_count() const { return lastPacket.index; }
    // The packet that got the number get_package_count() last (its PID and timestamp).
    const PackageInfo& last_package() const { return lastPacket; }
    // Resets the protocol state before a replay; the packet counter restarts at 1.
    void data_param_clear();

    // Class tests on the PID byte and the length (no CRC): the PID byte, or 0.
    unsigned char isToken(const unsigned char* packet, int len);
    unsigned char isData(const unsigned char* packet, int len);
    unsigned char isHandshake(const unsigned char* packet, int len);

    // ---- attribute word and registries ----
    // Sets rowAttr for one packet (kind bit, handshake bit of followingPid, address and
    // endpoint or 0xFF/0xFF) and registers its pair; returns 0.
    int setRowAttribute(const unsigned char* packet, int len, unsigned char followingPid);
    // Sets rowAttr for a packet that failed its checks: the ERR bit (so the ERR filter hides
    // it) and no address; registers nothing.
    void setDamagedRowAttribute();
    // Registers a pair once in addrEpPairs; a full list starts over at entry 0. Returns 1.
    int registerAddrEp(unsigned char addr, unsigned char ep);
    // Enters or replaces the endpoint (addr, ep, dir); a full table starts over. Returns 1.
    int savePointInfo(PointInfo* info);
    // 1 with the entry copied to out when (addr, ep) is known in direction dir (8 IN, 0 OUT;
    // -1: either, the first found), else 0.
    int getPointInfo(int addr, int ep, PointInfo* out, int dir = -1);
    // The class registry, filled by the descriptor walk for the device address of the current
    // token: the device's class, each interface's class (alternate settings share their
    // number's entry: the last one decoded holds it), and the interface of each endpoint.
    void saveDeviceClass(uint8_t addr, const DeviceDescriptor& device);
    void saveInterfaceClass(uint8_t addr, const InterfaceDescriptor& interface);
    void saveEndpointInterface(uint8_t addr, uint8_t endpointAddress, uint8_t interfaceNumber);
    // Forgets what was learned for addr (a device is about to take that address).
    void forgetDeviceClasses(uint8_t addr);
    // The class codes of what a request to device addr addresses (recipient interface: wIndex
    // low byte; endpoint: the interface that announced it; device or other: the device), or
    // null when no descriptor told them.
    const ClassCodes* requestClass(uint8_t addr, const SetupDataPackage& request) const;
    // The name of a request to device addr: the standard name of a standard request, the
    // class's name of a class request; null when it has none (vendor and reserved requests,
    // unknown classes and codes), where the rows show "0x%02x" of bRequest.
    const char* requestName(uint8_t addr, const SetupDataPackage& request) const;
    // The transfer row's text of a request whose name says too little alone (a hub port's
    // "Set Feature [Port 2: PORT_RESET]"), written into out (capacity bytes, zero-terminated);
    // its length, or 0 where the name (or its number) is the summary.
    int requestSummary(uint8_t addr, const SetupDataPackage& request, char* out, int capacity) const;

    // ---- packet rows ----
    // Row builders of one decoded packet. The data record is taken by reference: only its
    // first len bytes matter, and a 4 KiB copy per data packet would dominate decoding.
    void tokenToTable(PackageToken token);
    void handShakeToTable(PackageHandShake handshake);
    // acknowledged: the data packet counts as acknowledged (its handshake was ACK, or it
    // answers a complete-split IN); the data stage goes by it.
    // startSplit: the packet went to a hub in a start-split.
    void dataToTable(const PackageData& data, bool acknowledged, bool startSplit = false);
    // The last data packet (a damaged one inside the open transaction included) came after the
    // current token: whom a handshake answers.
    bool dataAfterToken() const;
    // The Package View row of a packet that failed its checks, without a child row: a red
    // "Damaged" key with the reason, its time and its raw bytes, and inTransaction the same as
    // a packet row of the open transaction; sets rowAttr. Nothing for a packet that passes them.
    // captureIndex: its place in the capture (kNoCaptureIndex: not known).
    void damagedToTable(
        const unsigned char* packet, int len, uint64_t timestamp, uint64_t captureIndex, bool inTransaction);

    // Push operations: each appends (key, value) to its slot, creating the list, unless its
    // rule refuses the pair; a refused pair, or one with a null field, is released.
    // Always: the Package View row and its child row, the Data View row, the Transfers View
    // packet row.
    void imagePackageRawInfoPush(dataInfo* key, dataInfo* value);
    void imagePackageRawPush(dataInfo* key, dataInfo* value);
    void imagePackageRawParseInfoPush(dataInfo* key, dataInfo* value);
    void imagePackageRawParsePush(dataInfo* key, dataInfo* value);
    void capDataInfoPush(dataInfo* key, dataInfo* value);
    void capDataPush(dataInfo* key, dataInfo* value);
    void imagePackageInfoPush(dataInfo* key, dataInfo* value);
    void imagePackagePush(dataInfo* key, dataInfo* value);
    // transactionInfo, always; then transactionDataFull is cleared.
    void imageTransactionInfoPush(dataInfo* key, dataInfo* value);
    // transactionValue, only while a transaction is open.
    void imageTransactionPush(dataInfo* key, dataInfo* value);
    // transactionValue, only while a transaction is open and transactionDataFull is clear.
    void imageTransactionDataStartPush(dataInfo* key, dataInfo* value);
    // transactionValue, only while transactionDataFull is clear (and a transaction is open);
    // then sets transactionDataFull.
    void imageTransactionDataEndPush(dataInfo* key, dataInfo* value);
    // transactionStartValue, only while a transaction is open.
    void imageTransactionStartPush(dataInfo* key, dataInfo* value);
    // transactionEndInfo, always.
    void imageTransactionEndInfoPush(dataInfo* key, dataInfo* value);
    // transferInfo, only while a transfer runs; then transferDataFull is cleared.
    void imageTransferInfoPush(dataInfo* key, dataInfo* value);
    // transferValue, only while a transfer runs.
    void imageTransferPush(dataInfo* key, dataInfo* value);
    // transferValue, only while transferDataFull is clear and a transfer runs.
    void imageTransferDataPush(dataInfo* key, dataInfo* value);
    // As imageTransferDataPush, then sets transferDataFull.
    void imageTransferDataEndPush(dataInfo* key, dataInfo* value);
    // transferEndInfo, always.
    void imageTransferEndInfoPush(dataInfo* key, dataInfo* value);
    // transferEndValue, only while a transfer runs.
    void imageTransferEndPush(dataInfo* key, dataInfo* value);

    // ---- transactions ----
    // 1 for SETUP, IN and OUT, 2 for PING and SPLIT, 0 for any other token.
    int isTransactionStart(PackageToken* token);
    // Opens the transaction of token and pushes its start fields unless they are deferred.
    // announcedBy is the SPLIT token the transaction began with (its index and time start the
    // transaction), or null.
    void transactionStartProc(PackageToken* token, const PackageToken* announcedBy = nullptr);
    // The "SETUP/IN/OUT/PING Transaction" start field; nothing for a SPLIT alone.
    void startTransactionToTable(const TransactionData& record);
    // The open transaction's start field and, when a SPLIT announced it, its split fields.
    void pushTransactionStart();
    // Closes the transaction, with its "Package", "Duration", direction and "State" end fields
    // unless they are deferred.
    void endTransactionToTable(const TransactionData& record);
    // The end fields of the transaction closed last.
    void pushTransactionEnd();
    // The timestamp of the packet numbered index, which is the one being decoded or the one
    // decoded last (where a transaction ends).
    uint64_t packetTime(uint32_t index) const;

    // ---- transfers ----
    // True for every SETUP, and for IN and OUT while no transfer runs at their address,
    // endpoint and direction.
    bool isTransferStart(PackageToken* token);
    // Starts a transfer at the token's address, endpoint and direction when token is a SETUP or
    // an IN or OUT to an endpoint other than 0 (of the type and size its descriptor announced, or
    // of unknown type and size), and makes it current; otherwise none is current.
    // announcedBy is the SPLIT token the transaction began with, or null.
    void transferStartProc(PackageToken* token, const PackageToken* announcedBy = nullptr);
    // The transfer logic of a SETUP, IN or OUT token (complete: a complete-split announced it):
    // ends the transfer the token ends, starts the one it starts, and makes current the
    // transfer its transaction belongs to (none: null). Returns the result bits 0x04 and 0x08.
    int transferAtToken(PackageToken* token, const PackageToken* announcedBy, bool complete);
    // The "CTRL/ISOC/BULK/INT Transfer" start field of the current transfer.
    void startTransferToTable(const TransfersData& record);
    // The "Package", "Dir" and "State" end fields of the current transfer, with its address,
    // endpoint and collected data where its value lacks them; its value fields go to
    // transferValue, its state becomes 0 and transferKey names it. captureEnded: the end of the
    // capture cut it, so a transfer that had not completed stays "open" instead of "Failed".
    void endTransferToTable(const TransfersData& record, bool captureEnded);
    // The data-stage step for a data packet whose current token is SETUP, IN or OUT, on the
    // current transfer: decodes the SETUP request, collects data the receiver took, recognises
    // completion and, once complete, walks standard descriptors and shows the collected data.
    // acknowledged: the receiver took the packet (ACK; NYET after OUT data; isochronous data;
    // a complete-split IN's data). startSplit: the packet went to a hub in a start-split, whose
    // answer is the hub's: the data waits for the complete-split's (splitAnswered).
    void transferDataStage(const PackageData& data, bool acknowledged, bool startSplit = false);
    // The handshake of a complete-split SETUP or OUT: the device's answer to the data its
    // start-split carried, which is taken on ACK.
    void splitAnswered(uint8_t tokenPid, uint8_t handshakePid);
    // The transfer of (addr, ep) in direction in (always OUT on endpoint 0), or null when none
    // was ever started there.
    const EndpointTransfer* transferAt(int addr, int ep, bool in = false) const;
    // The state of the transfer of (addr, ep, in): 0 none, 4 running, 8 complete.
    uint8_t transferStateOf(int addr, int ep, bool in = false) const;
    // The value fields of a running transfer's row while it runs: copies of the fields it has
    // collected so far (the request of a control transfer), its address and endpoint where
    // those are not among them, and "State" "open". Its own fields stay with it. The list
    // becomes the caller's; null when key names no running transfer or memory runs out.
    kvLinkedList* openTransferValue(uint16_t key) const;

    // ---- control requests and the Enumeration View table chain ----
    // A table's title line: key names the table. Without value and description, and with a
    // table origin set (setTableOrigin), those two become the origin's device address (D_U8)
    // and package number (D_I32), which readers take as typed values (parse_table_origin).
    void imageParseInfoPush(dataInfo* key, dataInfo* value, dataInfo* desc);
    // The tables made from now on came from the request (or the endpoint data) of the transfer
    // of device addr whose first packet is package; cleared by clearProtocolState.
    void setTableOrigin(uint8_t addr, uint32_t package) { tableOrigin = { true, addr, package }; }
    const ParseTableOrigin& currentTableOrigin() const { return tableOrigin; }
    void imageParseParamPush(dataInfo* key, dataInfo* value, dataInfo* desc);
    parseTableNode* imageParsePush();
    parseTableNode* SetupDataPackageProc(SetupDataPackage request);
    // Detaches the chain of finished tables (oldest first); the decoder's chain is empty after.
    parseTableNode* takeParseList();

    // ---- the data stage of control requests: descriptors and hub port status ----
    // The Enumeration View tables of a completed control data stage of n bytes (1 to the request's
    // wLength; nothing otherwise): the descriptors of a GET_DESCRIPTOR or SET_DESCRIPTOR (the
    // report descriptor of a HID as one table of its bytes when no HID decoder of address addr
    // tables its items), the port status of a hub's GET_STATUS to a port. Sets setup to the
    // request.
    void ControlDataStageProc(uint8_t addr, const SetupDataPackage& request, const unsigned char* bytes, int n);
    // Walks n collected bytes of a descriptor data stage (the request is setup) into one Parse
    // View table per descriptor, the last one cut short where the bytes end inside it.
    void DescriptorParse(const unsigned char* bytes, int n);
    // The table of one descriptor at bytes, of which e.have bytes are present (at least 2).
    void DeviceDescriptorProc(const unsigned char* bytes, const DescriptorExtent& e);
    void ConfigDescriptorProc(const unsigned char* bytes, const DescriptorExtent& e);
    void LanguageIDDescriptorProc(const unsigned char* bytes, const DescriptorExtent& e);
    void StringDescriptorProc(const unsigned char* bytes, const DescriptorExtent& e);
    void InterfaceDescriptorProc(const unsigned char* bytes, const DescriptorExtent& e);
    void EndpointDescriptorProc(const unsigned char* bytes, const DescriptorExtent& e);
    // Any other descriptor, named by the class of the interface it belongs to (owner; not known
    // when owner.known is 0): its fields where its layout is known (decoder/descriptor_layouts.h),
    // else its length, type and bytes.
    void OtherDescriptorProc(const unsigned char* bytes, const DescriptorExtent& e, const ClassCodes& owner);
    // A HID report descriptor of n bytes: its length and its items' bytes.
    void ReportDescriptorProc(const unsigned char* bytes, int n);
    // The answer to a hub's GET_STATUS of a port (4 bytes: wPortStatus, wPortChange) with its
    // bits named; nothing for any other request.
    void HubPortStatusProc(const SetupDataPackage& request, const unsigned char* bytes, int n);

    // ---- packet store and recorder ----
    // Records one live packet in the capture data file as one whole record (12-byte header,
    // then the bytes) or not at all; nothing without a live file or for len outside 0..4096.
    // Returns 0. Serialised with the wrappers below. A record the file cannot take (disk full,
    // file size limit) is counted; the first of a run is logged with its cause.
    int PackageSave(const unsigned char* packet, int len, unsigned long timestamp);
    // Live packets that could not be recorded in the capture data file since the decoder was
    // made. Any thread.
    uint64_t recordsNotSaved();
    // What the recorder holds and what went wrong, for the window to tell. Any thread.
    RecorderState recorderState();
    // Packets of the current capture not yet saved away: the records of the live file and
    // those kept in memory during a save, counted since the live file was last emptied or
    // moved by a save that worked. Any thread.
    uint64_t unsavedRecords();
    // Appends a copy to the store: the new count, or -1 (logged for bad arguments) when len
    // is outside 0..4096, a positive len comes without bytes, the store holds INT_MAX packets,
    // or memory runs out. captureIndex: the packet's 0-based record number in its file
    // (CapturePacket::index); by default the one after the packet stored before. A number
    // below that is refused (-1).
    int loadPacketCopy(
        const unsigned char* packet, int len, unsigned long timestamp, uint64_t captureIndex = kNextCaptureIndex);
    // Appends a packet as a capture file reader hands it over: a regular file's packet keeps
    // only its place in the file (PacketIndex::append). The new count or -1, as above.
    int loadPacket(const CapturePacket& packet);
    static constexpr uint64_t kNextCaptureIndex = ~uint64_t(0);
    int PackageGetSize();
    // The packet's length with *len and *timestamp set and its bytes copied into buf (4096
    // bytes, may be null), and its record number in its file in *captureIndex (may be null);
    // -1 for an index outside the store, outputs untouched, and -1 with the other outputs set
    // when buf was given and the bytes cannot be read back (their file was cut short since it
    // was opened: counted in PackageUnreadable, the first one logged).
    int PackageGetData(
        int index, unsigned char* buf, int* len, unsigned long* timestamp, uint64_t* captureIndex = nullptr);
    // Packets whose bytes could not be read back since the store was last filled.
    uint64_t PackageUnreadable() const { return g_loaded.unreadable.load(std::memory_order_acquire); }
    // Why the first of them could not be read, in words: "the file was cut short since it was
    // opened" or the system's error.
    std::string PackageUnreadableCause() const;
    // Empties the store and fills it with packets (a capture read whole off to the side); the
    // time origin becomes 0.
    void PackageReplace(PacketIndex&& packets);
    // Releases every stored packet; the store is empty afterwards, its time origin 0.
    void PackageClear();
    // The time origin of the store (see LoadedCapture): set after loading a foreign capture.
    void PackageSetTimeOrigin(uint64_t origin) { g_loaded.timeOrigin = origin; }
    uint64_t PackageTimeOrigin() const { return g_loaded.timeOrigin; }

    // ---- capture data file wrappers (GUI thread; serialised with PackageSave) ----
    // Creates (or empties) the live file "capusbdata.tavlo" in "data"; an open handle is
    // closed first. No live file (nothing recorded) when it cannot be created. Records kept
    // in memory since beginSave are written into the new file.
    void open_trace_data_file();
    // Reopens the live file with its records kept, for after a save that failed or was
    // cancelled; no live file when that fails (logged by the storage layer). Records kept in
    // memory since beginSave are written into it, behind the file's own.
    void reopen_trace_data_file();
    // Empties the live file's records, and drops the records kept since beginSave.
    void init_data_file();

    // Saving while recording goes on. beginSave closes the live file (its length becomes
    // header plus records) and detaches it, keeping it open, so it can be copied even when its
    // name is gone (its folder deleted): every packet recorded before the call is in that file.
    // Until endSave, PackageSave keeps arriving records in memory (at most kSaveKeepLimit
    // bytes; beyond that they are dropped and counted in a log line).
    SaveSource beginSave();
    // Ends a save: saved (the file's records are kept elsewhere now) starts a fresh live file,
    // otherwise (a failed or cancelled copy) the detached file is attached again with its
    // records kept; then the records kept in memory are written into it, in arrival order.
    // Nothing without a save in progress. A live file that cannot be made or attached again
    // is a recorder failure (recorderState).
    void endSave(bool saved);
    // 1 GiB: over a minute of packets at full rate, while a move of gigabytes takes seconds.
    static constexpr size_t kSaveKeepLimit = size_t(1) << 30;
    // "data/capusbdata.tavlo" in a static buffer (valid until the next call); the same path
    // while no live file is open.
    const char* get_data_file_name();
    // Closes the live file (its length becomes header plus records) and forgets it.
    void close_data_file();

    // ---- packet rows on demand ----
    // On (the default), a packet's own rows (Package View row and child, Data View row,
    // Transfers View packet row) are not built while decoding: the packet goes to the packet
    // file, and the references below name it for the dispatch, which appends the rows as
    // references whose records are built when a view reads them. Off, every row is built as it
    // is decoded, into the slots: the reference the on-demand rows are held against.
    bool rowsOnDemand = true;
    // The packet whose Package View and Data View rows wait for the dispatch (0: none), and
    // which of those it has (packet_row_bit); the dispatch takes them after every call.
    uint64_t packageRowRef = 0;
    uint8_t packageRows = 0;
    // The packet whose Transfers View row waits for its transaction (0: none); the dispatch
    // takes it when it queues the packet row, as it takes viewPackageInfo.
    uint64_t transfersRowRef = 0;
    // The transaction closed last, for the dispatch to file with its packets (its row is built
    // from them when it is read).
    FiledTransaction closedTransaction {};
    // With rows on demand a transaction's fields are not built while it is decoded (deferred)
    // as long as every packet of it went to the packet file: the dispatch files it, and its row
    // is built from its packets when it is read. The transaction closed last had its fields
    // deferred and has a row (its slots stay empty: the dispatch files it, or builds its fields
    // from its packets with build_transaction_fields when it cannot).
    bool closedTransactionDeferred = false;
    // Builds the deferred fields of the open transaction (or of the one closed last, end fields
    // and all, while no other has opened) into the transaction slots as the decoder would have
    // pushed them, and pushes its fields from here on. For a transaction the dispatch shows
    // before it ends; the decoder does the same when the packet file refuses one of its
    // packets. Nothing when they are not deferred.
    void buildDeferredTransactionFields();
    // True while the open (or last closed) transaction's fields are deferred.
    bool transactionFieldsDeferred() const { return transactionDeferred; }
    // Set when buildDeferredTransactionFields put a transaction's start fields into
    // transactionInfo and transactionStartValue after its start was reported: the dispatch,
    // which took the (empty) start then, takes them after the call and clears this.
    bool deferredStartBuilt = false;

    // ---- state (public: the dispatcher reads the slots and rowAttr) ----
    PackageInfo lastPacket;
    // The capture index of the packet being decoded (kNoCaptureIndex: not known); its rows show
    // it.
    uint64_t curCaptureIndex = kNoCaptureIndex;
    // Its frame number as the rows show it (0: not known).
    uint32_t curFrame() const { return static_cast<uint32_t>(capture_frame_number(curCaptureIndex)); }
    PackageToken curToken;
    PackageData curData;
    PackageHandShake curHandshake;

    SetupDataPackage setup;
    DeviceDescriptor deviceDescriptor;
    ConfigDescriptor configDescriptor;
    StringDescriptor stringDescriptor;
    InterfaceDescriptor interfaceDescriptor;
    EndpointDescriptor endpointDescriptor;
    uint8_t descLength; // bLength of the descriptor being walked
    uint8_t descType; // bDescriptorType of the descriptor being walked

    bool transactionOpen;
    TransactionData transaction;

    PointInfo pointInfo[kPointInfoCapacity];
    int pointInfoCount;
    // The pairs seen on tokens: noted on the consumer thread, listed by the filter tool bar.
    AddrEpRegistry addrEpPairs;

    DeviceClasses deviceClasses[kDeviceAddressCount]; // by device address

    // The transfer of every address and endpoint that ever had one (created on first use).
    std::unique_ptr<EndpointTransfer> transfers[kTransferKeys];
    // The transfer the packet being decoded belongs to, or null; the push rules of the transfer
    // row read it.
    EndpointTransfer* curTransfer;
    // The transfer that started or ended in the last decoded step (result bits 0x04, 0x08).
    uint16_t transferKey;
    // The transfer the open transaction belongs to (kNoTransfer: none), set when it opens.
    uint16_t transactionTransfer;
    // The open transaction began with a complete-split token, or a start-split token.
    bool transactionCompleteSplit;
    bool transactionStartSplit;
    // Its SPLIT was for an interrupt or isochronous endpoint: the hub answers such a
    // start-split with no handshake (USB 2.0 chapter 11.18).
    bool transactionPeriodicSplit;
    // The open transaction goes to an isochronous endpoint (its transfer's type, or its SPLIT's
    // endpoint type).
    bool transactionIsochronous;
    // A packet inside the open transaction failed its checks; one of them had a data PID.
    bool transactionDamaged;
    bool transactionDamagedData;
    // The Transfers View row of the SPLIT decoded last: held until the token it announces is
    // decoded, when it is handed to the dispatch as that transaction's first packet row
    // (splitRowReady): its packet file reference (0: built into splitPackageInfo and
    // splitPackageValue), and its attribute word.
    uint64_t splitRowRef;
    uint32_t splitRowAttr;
    bool splitRowHeld;
    bool splitRowReady;
    // The SPLIT token decoded last, until the token it announces arrives.
    bool splitPending;
    PackageToken splitToken;

    parseTableNode* parseList; // finished tables, oldest first
    kvLinkedList* parseTitle; // current title list
    kvLinkedList* parseTable; // current table list
    // Where the tables made now come from; their titles carry it (parse_table_origin).
    ParseTableOrigin tableOrigin;

    uint32_t rowAttr;

    // The row slots, declared from QUILLON_ROW_SLOTS (each a kvLinkedList* or null).
#define QUILLON_DECLARE_ROW_SLOT(name) kvLinkedList* name;
    QUILLON_ROW_SLOTS(QUILLON_DECLARE_ROW_SLOT)
#undef QUILLON_DECLARE_ROW_SLOT

    HierarchyData* captureFile; // guarded by captureFileMutex
    bool transactionDataFull;

private:
    // ---- deferred transaction fields (see closedTransactionDeferred) ----
    bool transactionDeferred = false;
    // The token and data packets of the deferred transaction as filed, in order: what pushed
    // its fields, replayed by buildDeferredTransactionFields. Keeps its capacity.
    std::vector<uint64_t> transactionRefs;
    // The SPLIT that announced it (transactionAnnounced), for its split fields.
    bool transactionAnnounced = false;
    unsigned char transactionSplitRaw[4] = {};
    // The time from its first packet to its last, once it closed.
    uint64_t closedTransactionDuration = 0;
    // True while the open transaction's fields are deferred: its packets push none.
    bool deferringTransaction() const
    {
        return transactionOpen && transactionDeferred;
    }
    // Forgets any deferred transaction (a new capture, or rows built while decoding).
    void dropDeferredTransaction();

public:
    // The class decoders of every interface the registry knows (decoder/class_layer.h).
    std::unique_ptr<ClassLayer> classLayer;
    // Class commands: the device address whose command began in the last call (its first
    // wrapper was taken), and the address of the one that ended there; -1 when none. The row
    // each brings (open when it began, final when it ended) is in commandInfo and commandValue,
    // and commandKey is the transfer that carried its wrapper. The dispatch takes them after
    // every call.
    int commandBegan = -1;
    int commandEnded = -1;
    // The summary line a class decoder gave the data packet being decoded (ClassTable::summary),
    // for its Data View row and its transaction's row; empty when it gave none.
    std::string classSummaryKey;
    std::string classSummary;
    // The class decoder says the data packet being decoded completes its transfer
    // (ClassTable::endsTransfer).
    bool classEndsTransfer = false;
    // The open transaction shows a class summary: its row keeps its fields instead of being
    // built from the packet file, and closedKeepsFields tells the dispatch so of the one closed last.
    bool transactionKeepsFields = false;
    bool closedKeepsFields = false;
    uint16_t commandKey = kNoTransfer;
    // The devices this decoder has seen enumerate, and what their class decoders learned: fed
    // on the decoder's thread, read by any (decoder/device_catalog.h). Never null.
    std::unique_ptr<DeviceCatalog> deviceCatalog;

private:
    // The transfer of key, created when it does not exist yet.
    EndpointTransfer& transferSlot(uint16_t key);
    // The running transfer of key, or null.
    EndpointTransfer* runningTransfer(uint16_t key);
    // Ends the current transfer at endIndex (the end fields, result bit 0x08); captureEnded as
    // endTransferToTable's.
    int endCurrentTransfer(uint32_t endIndex, bool captureEnded = false);
    // The transfer key of a SETUP, IN, OUT or PING token.
    static uint16_t tokenTransferKey(const PackageToken& token);
    // Appends payloadLen bytes to t's collected data.
    void collect(EndpointTransfer& t, const unsigned char* payload, int payloadLen);
    // Data of a token of tokenPid that the receiver took: collected, and t completes when the
    // packet ends its transfer.
    void dataTaken(EndpointTransfer& t, uint8_t tokenPid, const unsigned char* payload, int payloadLen);
    // t has completed: a control transfer walks its standard descriptors and shows its data.
    void completeTransfer(EndpointTransfer& t);
    // The value fields "Addr" and "Point" of t, once; the collected data of t, once.
    void pushAddress(EndpointTransfer& t);
    void pushCollected(EndpointTransfer& t);
    // The state the open transaction came to (transfer_state.h), from its packets.
    uint8_t transactionState() const;
    // PackageParseEnd once nothing is held back: closes the open transaction, then ends the
    // oldest running transfer, one per call.
    int closeAtEnd();
    // Releases every transfer's pending value fields and forgets every transfer.
    void clearTransfers();
    // Decodes one packet p with following PID f (the shared step of PackageParse).
    int decodeOne(const unsigned char* p, int n, uint64_t t, unsigned char f, uint64_t captureIndex);
    // Takes the oldest held-back packet and decodes it with following PID f.
    int decodeHeldBack(unsigned char f);
    // A packet that failed its checks: its damaged row, and inside an open transaction one of
    // that transaction's packets, which it makes an Error.
    void decodeDamaged(const unsigned char* packet, int len, uint64_t timestamp, uint64_t captureIndex);
    // A damaged packet that would be one of the open transaction's packets.
    bool joinsOpenTransaction(const unsigned char* packet, int len) const;
    // Decodes the stored SOF (no following PID) and resets the SOF count.
    int decodeStoredSof();
    // Zeroes the packet and transaction records, forgets every transfer (releasing the value
    // fields they collected), the endpoint table and the address/endpoint registry, and clears
    // the transaction's data-full flag.
    void clearProtocolState();
    // The builders' sink into the slots (packet_row_builders.h): the packet's own rows, the
    // transaction's fields, or both.
    template <bool PacketRows, bool TransactionRows> struct RowSink {
        static constexpr bool kPacketRows = PacketRows;
        static constexpr bool kTransactionRows = TransactionRows;
        dataParse& parser;
        void push(PushOp op, const dataInfo* key, const dataInfo* value) { parser.pushCopy(op, key, value); }
    };
    // The builders' sink for the Data View row alone: a packet whose other rows are filed, and
    // whose Data View row shows a class summary, which the packet file does not hold.
    struct DataViewSink {
        static constexpr bool kPacketRows = true;
        static constexpr bool kTransactionRows = false;
        dataParse& parser;
        void push(PushOp op, const dataInfo* key, const dataInfo* value)
        {
            if (op == PushOp::CapDataInfo || op == PushOp::CapData)
                parser.pushCopy(op, key, value);
        }
    };
    // Pushes the class summary of the data packet being decoded into its Data View row (when it
    // has one) and its transaction's row, and keeps that transaction's fields.
    void pushClassSummary();
    // Files the packet being decoded (len bytes) with the token context its rows need, and names
    // it in packageRowRef/packageRows and, when rows has the Transfers View row, transfersRowRef.
    // False when the packet file refused it: its rows must then be built at once.
    bool filePacket(FiledPacketKind kind, const unsigned char* bytes, int len, uint32_t number, uint64_t timestamp,
        uint64_t delta, uint8_t rows);
    // The slot a pair pushed by op goes to now, or null when op's rule refuses the pair; also
    // makes the rule's change to transactionDataFull or transferDataFull, which happens whether
    // or not the pair is stored.
    // Hidden, so that the row builders may inline these two (position-independent code would
    // otherwise have to allow for another definition at link time).
    __attribute__((visibility("hidden"))) kvLinkedList** admit(PushOp op);
    // Pushes fields the caller gives away: appended to the slot (created on first use), or
    // released when the rule refuses them, a field is null or the list cannot be made.
    void pushOwned(PushOp op, dataInfo* key, dataInfo* value);
    // Pushes copies of two fields the caller keeps (templates, held or stack fields) as one
    // line; nothing is stored when the rule refuses, a field is null or memory runs out.
    __attribute__((visibility("hidden"))) void pushCopy(PushOp op, const dataInfo* key, const dataInfo* value);

    // Held-back packet being decoded (PackageParse's packet stays the caller's).
    unsigned char heldPacket[4096];

    // Writes the records kept since beginSave into the live file and ends the save. Caller
    // holds captureFileMutex.
    void flushKeptRecordsLocked();

    // Serialises the recorder (consumer thread) with the wrappers that close, clear or replace
    // the live capture data file (GUI thread).
    std::mutex captureFileMutex;
    bool saveDetached = false; // between beginSave and endSave; guarded by captureFileMutex
    // Records that arrived while the live file was detached, in the file's record layout, in
    // pieces of kSaveKeepPiece bytes that no record straddles: growing never copies what is
    // kept, so keeping 1 GiB never needs 2. Guarded by captureFileMutex.
    static constexpr size_t kSaveKeepPiece = size_t(1) << 20;
    std::vector<std::vector<unsigned char>> saveKept;
    size_t saveKeptBytes = 0; // bytes in saveKept; guarded by captureFileMutex
    uint64_t saveKeptDropped = 0; // records beyond kSaveKeepLimit; guarded by captureFileMutex
    uint64_t notSaved = 0; // live records the file refused; guarded by captureFileMutex
    // The detached live file between beginSave and endSave (or -1); guarded by captureFileMutex.
    int saveDetachedFd = -1;
    // Records in the live file (or kept for it while a save runs); guarded by captureFileMutex.
    uint64_t recordedPackets = 0;
    uint64_t savePackets = 0; // records in the detached file; guarded by captureFileMutex
    bool liveSinceSave = false; // the live file was started by a save; guarded by captureFileMutex
    uint64_t notSavedSinceSave = 0; // refusals since the live file was last started afresh
    uint64_t recorderProblems = 0; // failures told so far; guarded by captureFileMutex
    std::string recorderProblem; // the latest; guarded by captureFileMutex
    // Counts a recorder failure with its cause. Caller holds captureFileMutex.
    void recorderFailedLocked(const std::string& what);
    bool notSavedLogged = false; // the present run of refusals was logged; guarded by captureFileMutex
};

// The most recently constructed decoder.
extern dataParse* DataParse;

// The row slots as members, and their names, in the order of QUILLON_ROW_SLOTS.
using RowSlot = kvLinkedList* dataParse::*;
#define QUILLON_ROW_SLOT_MEMBER(name) &dataParse::name,
inline constexpr RowSlot kRowSlots[] = { QUILLON_ROW_SLOTS(QUILLON_ROW_SLOT_MEMBER) };
#undef QUILLON_ROW_SLOT_MEMBER
#define QUILLON_ROW_SLOT_NAME(name) #name,
inline constexpr const char* kRowSlotNames[] = { QUILLON_ROW_SLOTS(QUILLON_ROW_SLOT_NAME) };
#undef QUILLON_ROW_SLOT_NAME
constexpr size_t kRowSlotCount = sizeof kRowSlots / sizeof kRowSlots[0];

// Takes every list out of the decoder's row slots and releases it; the slots are null after.
void release_row_slots(dataParse& parser);
