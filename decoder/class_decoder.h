// SPDX-License-Identifier: BSD-3-Clause
// The class layer's contract: a class decoder serves one interface of one device, chosen by the
// class, subclass and protocol its interface descriptor announced, and turns that interface's
// class requests, class descriptors and endpoint data into tables of typed fields.
//
// Rules of use:
// - Consumer thread only, like the rest of the decoder. One decoder object per device address
//   and interface number; it lives until that address is given again (SET_ADDRESS) or the
//   decoder state is cleared, so what it learned (a report layout) dies with the device.
// - A decoder never builds display fields: it fills ClassTable values, and class_table.cpp
//   renders every table the same way (key, value text, meaning), so all readers see one text.
// - Adding a class is one new file with its factory and one line in class_decoders.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoder/dataparse.h"

// How a field's number is shown.
enum class ClassValueKind : uint8_t {
    Hex, // "0x%0*x" with width digits
    Unsigned, // decimal
    Signed, // decimal, negative allowed
    Text, // the text member, not the number
};

// One decoded field: a name, its typed value and what the value means.
struct ClassField {
    std::string key;
    ClassValueKind kind = ClassValueKind::Hex;
    uint8_t width = 2; // hex digits of a Hex value
    uint8_t depth = 0; // nesting (report descriptor collections, bit fields of a byte)
    int64_t number = 0;
    std::string text; // the value of a Text field
    std::string meaning; // name of the value, flags; empty when there is none
    // The name readers (jsonl) know the value by, "scsi.lba". Empty: the class's short name and
    // the key in lower case with "_" between words ("msc.data_length"). Ending in ".": the
    // value is one member, keyed by its key as shown, of the group so named ("hid.usages.").
    std::string name;
};

// Where a wrapper stands in a class command (a SCSI command from its CBW to its CSW): the class
// layer turns each command into one Transfers View row, placed open by the packet that began it
// above the transfers it spans and given its final text by the one that ended it.
enum class ClassCommandStep : uint8_t { None, Begins, Ends };

// One Enumeration View table of a class decoder.
struct ClassTable {
    std::string title;
    std::string className; // short name of the class decoder that filled it ("hid"); set by the class layer
    std::vector<ClassField> fields;
    // Endpoint data only: what the packet's own rows (the Data View's and its transaction's)
    // show of it beside its bytes, one line keyed summaryKey ("Report": "X=-5 Y=-4"); empty
    // when they show nothing more.
    std::string summaryKey;
    std::string summary;
    // Endpoint data only, read even when the decoder filled nothing else: the packet completes
    // its endpoint's transfer, which the bus cannot tell (a bulk data stage of whole packets
    // that reached the length its class command announced).
    bool endsTransfer = false;
    // Set by a wrapper that begins or ends a class command, with what the command's row shows
    // from then on: its kind ("SCSI Command"), its name ("READ(10)"), the values it shows, the
    // direction of its data, and (at its end) whether it failed.
    ClassCommandStep commandStep = ClassCommandStep::None;
    std::string commandKind;
    std::string commandName;
    std::vector<ClassField> commandFields;
    bool commandIn = false;
    bool commandFailed = false;

    ClassField& add(std::string key, ClassValueKind kind, int64_t number, std::string meaning = std::string(),
        uint8_t width = 2, uint8_t depth = 0);
    ClassField& addText(std::string key, std::string text, std::string meaning = std::string(), uint8_t depth = 0);
};

class ClassDecoder;

// The decoders of a device's other interfaces, for a class whose functions span interfaces (an
// audio stream's sampling frequency is set on a clock of the control interface).
class ClassDecoderLookup
{
public:
    // The decoder already serving interfaceNumber of addr, or null; never makes one.
    virtual ClassDecoder* existingDecoder(uint8_t addr, uint8_t interfaceNumber) const = 0;

protected:
    ~ClassDecoderLookup() = default;
};

// Where a piece of class traffic came from.
struct ClassContext {
    uint8_t address = 0;
    uint8_t interfaceNumber = 0;
    ClassCodes codes {};
    ClassCodes device {}; // the device descriptor's (a hub's protocol tells its transaction translators)
    const ClassDecoderLookup* lookup = nullptr; // the other interfaces' decoders; may be null
};

class ClassDecoder
{
public:
    virtual ~ClassDecoder() = default;
    // A class request (type 1) addressed to this interface or one of its endpoints, seen at its
    // SETUP stage. True when out was filled.
    virtual bool request(const SetupDataPackage& request, ClassTable& out) = 0;
    // The whole data stage of a control transfer to this interface, once its status stage was
    // acknowledged: a class request's data, or a class descriptor the host asked for with a
    // standard GET_DESCRIPTOR (the HID report descriptor). True when out was filled.
    virtual bool controlData(const SetupDataPackage& request, const unsigned char* bytes, int n, ClassTable& out) = 0;
    // One acknowledged data packet's payload on an endpoint of this interface (endpointAddress
    // with bit 7 set for IN). True when out was filled.
    virtual bool endpointData(uint8_t endpointAddress, const unsigned char* bytes, int n, ClassTable& out) = 0;
    // A data packet's payload on an OUT endpoint of this interface that the device refused
    // (NAK): the host sends it again. True when it is the wrapper that will begin a class
    // command, with the command's row in out as the accepted wrapper would give it; the
    // decoder learns nothing from it.
    virtual bool commandAhead(uint8_t endpointAddress, const unsigned char* bytes, int n, ClassTable& out) const
    {
        (void)endpointAddress;
        (void)bytes;
        (void)n;
        (void)out;
        return false;
    }
    // A class-specific descriptor of this interface met in a configuration descriptor, after
    // the interface descriptor of alternate setting alternate (n bytes, bLength first). What the
    // class learns from it (audio units and formats) names its later traffic; the descriptor's
    // own table is the descriptor walk's.
    virtual void classDescriptor(uint8_t alternate, const unsigned char* bytes, int n)
    {
        (void)alternate;
        (void)bytes;
        (void)n;
    }
    // A standard SET_INTERFACE selecting alternate setting wValue of this interface, at its
    // SETUP stage (an audio stream starts or stops). True when out was filled.
    virtual bool interfaceSelected(const SetupDataPackage& request, ClassTable& out)
    {
        (void)request;
        (void)out;
        return false;
    }
    // What the decoder has learned of its interface so far (a report layout, the logical units,
    // a line coding, a stream's format and rate), as fields; nothing added when it knows nothing
    // worth showing. The Devices dock shows it under the interface.
    virtual void learned(ClassTable& out) const { (void)out; }
};

using ClassDecoderFactory = std::unique_ptr<ClassDecoder> (*)(const ClassContext& context);

// The decoder for an interface of these class codes, or null when no class decoder serves them
// (class_decoders.cpp holds the table).
std::unique_ptr<ClassDecoder> make_class_decoder(const ClassContext& context);
// Short name of the class decoder serving these codes ("hid", "msc"), or null.
const char* class_decoder_name(const ClassCodes& codes);

// The factories, one per class file.
std::unique_ptr<ClassDecoder> make_hid_decoder(const ClassContext& context);
std::unique_ptr<ClassDecoder> make_msc_decoder(const ClassContext& context);
std::unique_ptr<ClassDecoder> make_cdc_decoder(const ClassContext& context);
std::unique_ptr<ClassDecoder> make_audio_decoder(const ClassContext& context);
std::unique_ptr<ClassDecoder> make_hub_decoder(const ClassContext& context);
std::unique_ptr<ClassDecoder> make_dfu_decoder(const ClassContext& context);
