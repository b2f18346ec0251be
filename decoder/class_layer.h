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
//   handshake of the one that ended it; its open row leaves in dataParse's command slots when
//   it begins, its final row when it ends.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/class_decoder.h"

class ClassLayer final : public ClassDecoderLookup
{
public:
    explicit ClassLayer(dataParse& parser);
    ~ClassLayer();
    ClassLayer(const ClassLayer&) = delete;
    ClassLayer& operator=(const ClassLayer&) = delete;

    // Drops the decoders of addr and what they learned.
    void forget(uint8_t addr);
    // The SETUP stage of a request to device addr: a class request to an interface (or an
    // endpoint of one) goes to that interface's decoder; its table joins the Enumeration View chain.
    void onRequest(uint8_t addr, const SetupDataPackage& request);
    // A control transfer to device addr completed with n data bytes.
    void onControlData(uint8_t addr, const SetupDataPackage& request, const unsigned char* bytes, int n);
    // An acknowledged data packet's payload on endpoint endpointAddress (bit 7: IN) of addr.
    void onEndpointData(uint8_t addr, uint8_t endpointAddress, const unsigned char* bytes, int n);
    // A data packet's payload on OUT endpoint endpointAddress of addr that the device refused
    // (NAK): a wrapper that will begin a class command begins it now, at its first try, so
    // that its row is placed before the transfer that carries it.
    void onRefusedData(uint8_t addr, uint8_t endpointAddress, const unsigned char* bytes, int n);
    // A class-specific descriptor of interfaceNumber (alternate setting alternate) of addr, met
    // in a configuration descriptor: its decoder learns from it.
    void onClassDescriptor(uint8_t addr, uint8_t interfaceNumber, uint8_t alternate, const unsigned char* bytes, int n);
    // The decoder serving interface of addr (made when the registry knows a class for it), or null.
    ClassDecoder* decoderAt(uint8_t addr, uint8_t interfaceNumber);
    ClassDecoder* existingDecoder(uint8_t addr, uint8_t interfaceNumber) const override;

private:
    struct Slot {
        std::unique_ptr<ClassDecoder> decoder;
        ClassCodes codes {}; // the codes the decoder was made for; known 0 when none was tried
    };
    // Names the table after the class serving interfaceNumber of addr and pushes it.
    void pushTable(ClassTable& table, uint8_t addr, uint8_t interfaceNumber);
    // Hands what the decoders of addr's interfaces have learned to the decoder's device catalog.
    // Called after control traffic only: endpoint data comes too often, and teaches none of the
    // findings shown.
    void publishLearned(uint8_t addr);
    // The interface a class request is for: wIndex's interface, the endpoint's, or interface 0
    // for a request to the device or to a hub port; kNoInterface for none.
    uint8_t classRequestInterface(uint8_t addr, const SetupDataPackage& request) const;
    // A class command of addr began with the data packet being decoded on endpointAddress (its
    // transfer's first packet starts it): its open row goes into the decoder's command slots.
    void beginCommand(uint8_t addr, uint8_t endpointAddress, const ClassTable& table);
    // The class command of addr ended with the data packet being decoded on endpointAddress:
    // its final row goes into the decoder's command slots.
    void endCommand(uint8_t addr, uint8_t endpointAddress, const ClassTable& table);
    // Hands a command row of addr, carried by the transfer of endpointAddress, to the dispatch.
    void handCommandRow(uint8_t addr, uint8_t endpointAddress, kvLinkedList* info, kvLinkedList* value);

    // Where the open class command of an address began.
    struct CommandStart {
        bool open = false;
        uint32_t index = 0; // packet number of its first packet
        uint64_t timestamp = 0;
        // It began with a refused try of its wrapper, whose bytes these are: the accepted
        // wrapper with the same bytes begins no other command.
        std::vector<unsigned char> tried;
    };
    std::array<CommandStart, kDeviceAddressCount> m_commands {};

    dataParse& m_parser;
    std::array<std::array<Slot, kClassInterfaceCapacity>, kDeviceAddressCount> m_slots;
};
