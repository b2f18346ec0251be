// SPDX-License-Identifier: BSD-3-Clause
// The packet file grows in steps that keep its unused room within a quarter of what it holds,
// where doubling would leave up to as much unused as used.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decoder/packet_file.h"
#include "tests/support/temp_cwd.h"

namespace
{

TEST(PacketFileGrowth, UnusedRoomStaysWithinAQuarterOfWhatIsUsed)
{
    TempCwd cwd;
    ASSERT_TRUE(packet_file_start_over());
    const std::vector<unsigned char> bytes(40, 0xA5);
    FiledPacketInfo info {};
    info.kind = FiledPacketKind::Data;
    info.len = static_cast<uint16_t>(bytes.size());
    uint64_t growths = 0;
    uint64_t lastSize = 0;
    // About 60 MiB of records: past the first size and many growths.
    for (uint32_t i = 1; i <= 900000; ++i) {
        info.number = i;
        ASSERT_NE(packet_file_append(info, bytes.data()), 0u) << "packet " << i;
        const uint64_t used = packet_file_used_bytes();
        const uint64_t size = packet_file_size_bytes();
        ASSERT_GE(size, used);
        growths += size != lastSize ? 1 : 0;
        lastSize = size;
        // Within a quarter once past the few first steps of a MiB.
        if (used >= (uint64_t(8) << 20)) {
            ASSERT_LE(size - used, used / 4) << "after packet " << i << ": " << size << " bytes for " << used;
        }
    }
    EXPECT_GT(growths, 5u);
    ASSERT_TRUE(packet_file_start_over());
}

} // namespace
