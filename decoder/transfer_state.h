// SPDX-License-Identifier: BSD-3-Clause
// The states of one endpoint's transfer, as the transfer assembly (transfers.cpp) moves it:
//   kTransferIdle      no transfer: the next SETUP, or an IN or OUT to an endpoint known from its
//                      descriptor, starts one;
//   kTransferRunning   started: its transactions and data are collected (USB 2.0 chapter 8.5.3,
//                      the setup and data stages of a control transfer);
//   kTransferComplete  its last data or status stage was acknowledged; it ends at the packet that
//                      follows, shown "Success" (a transfer ended while running is "Failed").
// The values are the ones the rows and the tests have always shown.
//
// Rules of use: constants only.
#pragma once

#include <cstdint>

enum TransferState : uint8_t {
    kTransferIdle = 0,
    kTransferRunning = 4,
    kTransferComplete = 8,
};
