// SPDX-License-Identifier: BSD-3-Clause
// The time a row reads from each reference, and which key names a row's time field.
#include <gtest/gtest.h>
#include <string>

#include "decoder/packet_file.h"
#include "decoder/row_fields.h"
#include "records/datainfo.h"
#include "views/time_reference.h"

namespace
{

// The facts start zeroed, so apart from the reference the text can depend on nothing but the two
// values given. The returned length is also checked against the NUL-terminated text.
std::string text_of(const TimeReference& reference, uint64_t timestamp, uint32_t delta)
{
    FiledPacketFacts facts {};
    facts.timestamp = timestamp;
    facts.delta = delta;
    char out[kRebasedTimeCapacity];
    const int n = rebased_time_text(reference, facts, out);
    EXPECT_EQ(size_t(n), std::string(out).size());
    return out;
}

// Expected texts come from the formatter itself, so the cases pin which distance is shown and not
// how a time is laid out.
std::string plain(uint64_t t)
{
    char out[kTimeTextCapacity];
    format_time_text(t, out);
    return out;
}

} // namespace

TEST(TimeReference, EachBaseReadsItsOwnDistance)
{
    const TimeReference start;
    TimeReference previous;
    previous.tr_base = TimeBase::PreviousPacket;
    TimeReference marked;
    marked.tr_base = TimeBase::MarkedPacket;
    // The mark lies between the timestamps of the cases: 2000500000 is 500000 ns after it,
    // 1999999000 is 1000 ns before it. A time before the mark is expected as the text of the
    // distance with a minus in place of its first character.
    marked.tr_markedNs = 2000000000ull; // 2 s
    marked.tr_markedPackage = 9;
    // Without a mark the expected text is that of the whole timestamp, the same as when reading
    // from the start.
    TimeReference unmarked;
    unmarked.tr_base = TimeBase::MarkedPacket;
    const struct {
        const char* name;
        const TimeReference& reference;
        uint64_t timestamp;
        uint32_t delta;
        std::string expected;
    } cases[] = {
        { "start", start, 5797080034ull, 1234, plain(5797080034ull) },
        { "previous", previous, 5797080034ull, 1234, plain(1234) },
        { "previous, first packet", previous, 0, 0, plain(0) },
        { "previous, gap kept as at least", previous, 9000000000ull, kFiledMaxDelta, kLongDeltaText },
        { "marked, after", marked, 2000500000ull, 7, plain(500000) },
        { "marked, itself", marked, 2000000000ull, 7, plain(0) },
        { "marked, before", marked, 1999999000ull, 7, "-" + plain(1000).substr(1) },
        { "marked, long before", marked, 0, 7, "-" + plain(2000000000ull).substr(1) },
        { "marked, none yet", unmarked, 123456789ull, 7, plain(123456789ull) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(c.reference, c.timestamp, c.delta), c.expected);
    }
    // The expected texts cut with substr(1) drop this character, which loses nothing only while it
    // is a blank and not a digit.
    EXPECT_EQ(plain(1000)[0], ' ') << "the sign takes the leading blank";
}

TEST(TimeReference, TimeKeyIsTheTimeStampCodeOrATransactionOrTransferStart)
{
    const dataInfo* timestamp = code_template(RC_TIMESTAMP, CL_TIMESTAMP);
    // Shares CL_TIMESTAMP with the real key, so the code has to tell the two apart.
    const dataInfo* otherCode = code_template(RC_TIMESTAMP + 1, CL_TIMESTAMP);
    const dataInfo* transaction = constant_text_template("IN Transaction", CL_TRANSACTION);
    const dataInfo* transfer = constant_text_template("CTRL Transfer", CL_TRANSFER);
    // The same words as the transfer key, but with CL_NONE: the words alone must not make a time
    // key.
    const dataInfo* plainText = constant_text_template("CTRL Transfer", CL_NONE);
    EXPECT_TRUE(is_row_time_key(timestamp, 0));
    EXPECT_TRUE(is_row_time_key(timestamp, 3));
    EXPECT_FALSE(is_row_time_key(otherCode, 0));
    EXPECT_TRUE(is_row_time_key(transaction, 0));
    EXPECT_TRUE(is_row_time_key(transfer, 0));
    EXPECT_FALSE(is_row_time_key(transfer, 1)) << "only a row's first pair is its start";
    EXPECT_FALSE(is_row_time_key(plainText, 0));
    EXPECT_FALSE(is_row_time_key(nullptr, 0));
}
