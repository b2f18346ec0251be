// SPDX-License-Identifier: BSD-3-Clause
// tshark as the tests' oracle: one capture's frames as the fields asked for, and the decimal
// seconds it prints as nanoseconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// tshark -T fields over file, one row per frame, one string per field in the order asked for
// (empty where the frame has none). A test fails when tshark does not finish.
std::vector<std::vector<std::string>> tshark_fields(const std::string& file, const std::vector<std::string>& fields);

// "0.001234000" as nanoseconds, exactly (digits past the ninth are dropped).
uint64_t decimal_seconds_ns(const std::string& text);
