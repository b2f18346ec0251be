// SPDX-License-Identifier: BSD-3-Clause
// A whole pipeline for tests: the pipeline object with its decoder, the four models it
// dispatches into, and the text of the rows each model holds, read back through the model dump.
//
// Rules of use: one PipelineFixture per test, on the test's thread, inside its own temporary
// working directory (the pipe, the decoder's capture file and the models' row files live
// there). feed() calls the dispatch from the test thread and so stops the consumer thread first;
// the tests that go through the queues wait for the consumer with waitForDispatched().
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/interface.h"
#include "tests/capture/capture_test_util.h"
#include "tests/capture/log_capture.h"
#include "tests/capture/usb_packets.h"
#include "tests/support/temp_cwd.h"
#include "views/largetreemodel.h"
#include "views/model_dump.h"

// The packet records of a capture data file at path, in file order; empty when it cannot be
// opened (with a test failure added).
std::vector<Packet> read_capture_file(const std::string& path);

class PipelineFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Ends the consumer thread, so the test thread may call the dispatch itself.
    void stopConsumer();
    // Dispatches the packets through data_handler, with timestamps 1000, 2000, ... continuing
    // after the last packet fed; stops the consumer first.
    void feed(const std::vector<Bytes>& packets);
    // Waits until data_handler has been entered n times in all and the queues are empty, then
    // stops the consumer, which finishes the packet in hand first; false after the time limit.
    bool waitForDispatched(uint64_t n);
    // Starts the consumer thread again after stopConsumer or waitForDispatched.
    void resumeConsumer();
    // The timestamps data_handler was entered with, in order.
    std::vector<uint64_t> dispatchedTimestamps();

    // The rows of one model as text lines (views/model_dump.h).
    static std::vector<std::string> rows(LargeTreeModel* model);
    // The Transfers View's rows, each as its path and, for a packet row, the key of its first
    // value line ("0.1.2 Ack"), else the key of its first info line and the attribute word
    // ("0.1 IN Transaction [05021000]").
    std::vector<std::string> transferOutline() const;

    TempCwd cwd;
    LogCapture log;
    std::unique_ptr<LargeTreeModel> packageModel; // packageViewModel
    std::unique_ptr<LargeTreeModel> transfersModel; // transfersViewModel
    std::unique_ptr<LargeTreeModel> dataModel; // dataViewModel
    std::unique_ptr<LargeTreeModel> parseModel; // enumerationViewModel
    std::atomic<uint64_t> dispatched { 0 }; // data_handler entries seen by the observer
    std::mutex timestampsLock;
    std::vector<uint64_t> timestamps; // guarded by timestampsLock
    std::unique_ptr<interface_io> io;
    uint64_t nextTimestamp = 1000;
};
