// SPDX-License-Identifier: BSD-3-Clause
// The class layer of one decoder: which class decoder serves each interface of each device
// address, and the routing of class requests, class descriptors and endpoint data to it. The
// decoders themselves are class_*.cpp; their tables are rendered by class_table.cpp.
//
// Rules of use:
// - Consumer thread only; owned by its dataParse, which calls the three routes from the
//   control-request and data paths and forget() wherever it forgets an address's classes.
// - A decoder is made on the first traffic of its interface, from the class codes the class
//   registry (dataParse::deviceClasses) holds then; new codes for the interface replace it.
// - A class command (ClassCommandStep) runs from the token of the wrapper that began it to the
//   handshake of the one that ended it; its row leaves in dataParse's command slots.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "decoder/class_decoder.h"

class ClassLayer
{
public:
    explicit ClassLayer(dataParse& parser);
    ~ClassLayer();
    ClassLayer(const ClassLayer&) = delete;
    ClassLayer& operator=(const ClassLayer&) = delete;

    // Drops the decoders of addr and what they learned.
    void forget(uint8_t addr);
    // The SETUP stage of a request to device addr: a class request to an interface (or an
    // endpoint of one) goes to that interface's decoder; its table joins the Parse View chain.
    void onRequest(uint8_t addr, const SetupDataPackage& request);
    // A control transfer to device addr completed with n data bytes.
    void onControlData(uint8_t addr, const SetupDataPackage& request, const unsigned char* bytes, int n);
    // An acknowledged data packet's payload on endpoint endpointAddress (bit 7: IN) of addr.
    void onEndpointData(uint8_t addr, uint8_t endpointAddress, const unsigned char* bytes, int n);
    // The decoder serving interface of addr (made when the registry knows a class for it), or null.
    ClassDecoder* decoderAt(uint8_t addr, uint8_t interfaceNumber);

private:
    struct Slot {
        std::unique_ptr<ClassDecoder> decoder;
        ClassCodes codes {}; // the codes the decoder was made for; known 0 when none was tried
    };
    // Names the table after the class serving interfaceNumber of addr and pushes it.
    void pushTable(ClassTable& table, uint8_t addr, uint8_t interfaceNumber);
    // A class command of addr began with the packet being decoded (its token starts it).
    void beginCommand(uint8_t addr);
    // The class command of addr ended with the data packet being decoded on endpointAddress:
    // its row goes into the decoder's command slots for the dispatch.
    void endCommand(uint8_t addr, uint8_t endpointAddress, const ClassTable& table);

    // Where the open class command of an address began.
    struct CommandStart {
        bool open = false;
        uint32_t index = 0; // packet number of its first packet
        uint64_t timestamp = 0;
    };
    std::array<CommandStart, kDeviceAddressCount> m_commands {};

    dataParse& m_parser;
    std::array<std::array<Slot, kClassInterfaceCapacity>, kDeviceAddressCount> m_slots;
};
