// SPDX-License-Identifier: BSD-3-Clause
// The one CRC-16/USB (the display fields' checksums and the packet checks) against the bitwise
// reference, at every length and alignment.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decoder/packet_check.h"
#include "decoder/usb_crc16.h"
#include "tests/records/field_bytes.h"

TEST(UsbCrc16, MatchesTheCheckValue)
{
    const unsigned char check[] = { '1', '2', '3', '4', '5', '6', '7', '8', '9' };
    EXPECT_EQ(usb_crc16(check, sizeof check), 0xB4C8);
    EXPECT_EQ(usb_crc16(check, 0), 0);
}

TEST(UsbCrc16, AgreesWithTheBitwiseReferenceAtEveryLengthAndAlignment)
{
    const unsigned seed = 20240611;
    std::mt19937 rng(seed);
    std::vector<unsigned char> data(4200);
    for (unsigned char& b : data)
        b = static_cast<unsigned char>(rng());
    // Every length across several slices and tails, from every start within one slice, and the
    // largest field's checked bytes.
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 70; ++n)
        lengths.push_back(n);
    lengths.push_back(4102);
    for (size_t start = 0; start < 8; ++start) {
        for (size_t n : lengths) {
            const unsigned char* p = data.data() + start;
            const uint16_t got = usb_crc16(p, n);
            ASSERT_EQ(got, static_cast<uint16_t>(crc16_usb(p, static_cast<unsigned>(n))))
                << "seed " << seed << " start " << start << " length " << n;
            ASSERT_EQ(got, field_bytes::reference_crc16(p, n))
                << "seed " << seed << " start " << start << " length " << n;
        }
    }
}
