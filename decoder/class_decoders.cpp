// SPDX-License-Identifier: BSD-3-Clause
// The registration table of the class decoders: which decoder serves an interface of which
// class, subclass and protocol. A new class is one file with its factory and one line here.
#include "decoder/class_decoder.h"

namespace
{

constexpr int kAny = -1;

struct ClassDecoderEntry {
    const char* name; // short name, as the rows and the jsonl show the class
    uint8_t classCode; // bInterfaceClass (USB class codes, usb.org "Defined Class Codes")
    int subClass; // kAny or the bInterfaceSubClass it needs
    int protocol; // kAny or the bInterfaceProtocol it needs
    ClassDecoderFactory make;
};

const ClassDecoderEntry kClassDecoders[] = {
    { "hid", 0x03, kAny, kAny, make_hid_decoder },
    // Bulk-only transport (protocol 0x50) of any command set; CBI and UAS are not decoded.
    { "msc", 0x08, kAny, 0x50, make_msc_decoder },
    // Abstract control model (subclass 2) and the data interface beside it (class 0x0A).
    { "cdc", 0x02, 0x02, kAny, make_cdc_decoder },
    { "cdc", 0x0A, kAny, kAny, make_cdc_decoder },
    // Audio control (subclass 1) and streaming (2) of class 1.0 and 2.0; MIDI is not decoded.
    { "audio", 0x01, 0x01, kAny, make_audio_decoder },
    { "audio", 0x01, 0x02, kAny, make_audio_decoder },
    { "hub", 0x09, kAny, kAny, make_hub_decoder },
    // Application-specific class, subclass 1: device firmware upgrade.
    { "dfu", 0xFE, 0x01, kAny, make_dfu_decoder },
};

const ClassDecoderEntry* find_entry(const ClassCodes& codes)
{
    if (!codes.known)
        return nullptr;
    for (const ClassDecoderEntry& entry : kClassDecoders) {
        if (entry.classCode == codes.classCode && (entry.subClass == kAny || entry.subClass == codes.subClass)
            && (entry.protocol == kAny || entry.protocol == codes.protocol))
            return &entry;
    }
    return nullptr;
}

} // namespace

std::unique_ptr<ClassDecoder> make_class_decoder(const ClassContext& context)
{
    const ClassDecoderEntry* entry = find_entry(context.codes);
    return entry ? entry->make(context) : nullptr;
}

const char* class_decoder_name(const ClassCodes& codes)
{
    const ClassDecoderEntry* entry = find_entry(codes);
    return entry ? entry->name : nullptr;
}
