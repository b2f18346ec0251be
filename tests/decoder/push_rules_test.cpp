// SPDX-License-Identifier: BSD-3-Clause
// The row slots' push operations: which slot each one fills, when its rule refuses the pair,
// and how it changes the two data-full flags, in every state the rules look at. A refused or
// incomplete pair must be released (the sanitizer build reports it otherwise) and must not
// leave an empty list behind.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/decoder/decoder_harness.h"

namespace
{

using Push = void (dataParse::*)(dataInfo*, dataInfo*);
using Slot = kvLinkedList* dataParse::*;

// The protocol state a push rule reads.
struct State {
    // Set together with transactionDataFull on the parser itself, while the two transfer fields
    // below go into the current transfer.
    bool transactionOpen;
    bool transactionDataFull;
    // Holds one of the kTransfer constants. The cases tell running, complete and idle apart: a
    // transfer value is taken in the first two and refused when idle.
    uint8_t transferState;
    bool transferDataFull;
};

// The values follow State's field order: transaction open, transaction data full, transfer state,
// transfer data full.
constexpr State kIdle { false, false, kTransferIdle, false };
constexpr State kTransactionOpen { true, false, kTransferIdle, false };
constexpr State kTransactionOpenFull { true, true, kTransferIdle, false };
// A closed transaction whose data flag is still set, so a push that clears the flag makes a
// visible change from true to false.
constexpr State kIdleTransactionFull { false, true, kTransferIdle, false };
constexpr State kRunning { false, false, kTransferRunning, false };
constexpr State kRunningFull { false, false, kTransferRunning, true };
// The transfer counterpart: no running transfer but the flag still set, which shows that a refused
// transfer info push clears it all the same.
constexpr State kIdleTransferFull { false, false, kTransferIdle, true };
constexpr State kComplete { false, false, kTransferComplete, false };

// One row of the test table: call push in the state before, then expect the pair in slot if stored
// is true, or no list if it is false.
struct Case {
    // Goes into SCOPED_TRACE, so a failed check inside the shared loop names its row.
    const char* name;
    Push push;
    Slot slot;
    State before;
    bool stored;
    // Both After fields are the absolute values expected once the push returns, not changes. A row
    // that starts with a flag set and leaves it alone must therefore say true again, as "later
    // data of an open transaction" does.
    bool transactionDataFullAfter;
    bool transferDataFullAfter;
};

// Every slot a push may fill, to check that the others stay empty.
const auto& kSlots = kRowSlots;

// Makes a text field whose length leaves out the terminator, so "key" gets length 3. The caller
// hands it to a push and must not free it, since the push either stores the field or releases it.
dataInfo* text(const char* s)
{
    return create_data_info(static_cast<int>(std::strlen(s)), s, D_TEXT, 0, 0);
}

// The current transfer the transfer rules read; its value fields stay with it until it ends,
// so a push "to transferValue" lands in its own list.
EndpointTransfer g_transfer;

// Puts the parser and the shared transfer into the given state. It touches no lists, so anything
// left from an earlier push has to be removed with release_slots.
void set_state(dataParse& p, const State& s)
{
    p.transactionOpen = s.transactionOpen;
    p.transactionDataFull = s.transactionDataFull;
    g_transfer.state = s.transferState;
    g_transfer.dataFull = s.transferDataFull;
    // The pointer is set even for idle states, so the "without a transfer" rows run against an
    // idle transfer. A null curTransfer is a different path with its own test below.
    p.curTransfer = &g_transfer;
}

// Empties every slot between cases. It also runs on slots that hold no list, so it can be called
// at any point, including before the first push.
void release_slots(dataParse& p)
{
    for (Slot slot : kSlots) {
        free_kv_linked_list(p.*slot);
        // Without the reset the next call would free the same list again, and the checks for empty
        // slots would see a stale pointer.
        p.*slot = nullptr;
    }
    // This list hangs off the transfer and not the parser, so the loop above can't reach it. Left
    // in place, it would carry a pair into the next case and break the count of 1.
    free_kv_linked_list(g_transfer.value);
    g_transfer.value = nullptr;
}

// Where a push to slot lands: the transfer's own value list for transferValue.
kvLinkedList* landed(const dataParse& p, Slot slot)
{
    return slot == &dataParse::transferValue ? g_transfer.value : p.*slot;
}

} // namespace

TEST(PushRules, EachPushFillsItsSlotOnlyWhenItsRuleAllows)
{
    // Rows read: name, push, slot, state before, stored, then the two flags afterwards. For
    // example, "data end while closed still sets the flag" starts from kIdle, stores nothing, and
    // ends with the transaction flag true and the transfer flag false.
    const Case cases[] = {
        { "raw info", &dataParse::imagePackageRawInfoPush, &dataParse::rawPackageInfo, kIdle, true, false, false },
        { "raw value", &dataParse::imagePackageRawPush, &dataParse::rawPackageValue, kIdle, true, false, false },
        { "raw parse info", &dataParse::imagePackageRawParseInfoPush, &dataParse::rawPackageParseInfo, kIdle, true,
            false, false },
        { "raw parse value", &dataParse::imagePackageRawParsePush, &dataParse::rawPackageParseValue, kIdle, true, false,
            false },
        { "data view info", &dataParse::capDataInfoPush, &dataParse::capDataInfo, kIdle, true, false, false },
        { "data view value", &dataParse::capDataPush, &dataParse::capDataValue, kIdle, true, false, false },
        { "packet row info", &dataParse::imagePackageInfoPush, &dataParse::viewPackageInfo, kIdle, true, false, false },
        { "packet row value", &dataParse::imagePackagePush, &dataParse::viewPackageValue, kIdle, true, false, false },
        { "transaction end info", &dataParse::imageTransactionEndInfoPush, &dataParse::transactionEndInfo, kIdle, true,
            false, false },
        { "transfer end info", &dataParse::imageTransferEndInfoPush, &dataParse::transferEndInfo, kIdle, true, false,
            false },

        { "transaction info clears the transaction's data flag", &dataParse::imageTransactionInfoPush,
            &dataParse::transactionInfo, kIdleTransactionFull, true, false, false },
        { "transaction value while open", &dataParse::imageTransactionPush, &dataParse::transactionValue,
            kTransactionOpen, true, false, false },
        { "transaction value while closed", &dataParse::imageTransactionPush, &dataParse::transactionValue, kIdle,
            false, false, false },
        { "transaction start while open", &dataParse::imageTransactionStartPush, &dataParse::transactionStartValue,
            kTransactionOpen, true, false, false },
        { "transaction start while closed", &dataParse::imageTransactionStartPush, &dataParse::transactionStartValue,
            kIdle, false, false, false },
        { "first data of an open transaction", &dataParse::imageTransactionDataStartPush, &dataParse::transactionValue,
            kTransactionOpen, true, false, false },
        { "later data of an open transaction", &dataParse::imageTransactionDataStartPush, &dataParse::transactionValue,
            kTransactionOpenFull, false, true, false },
        { "data start while closed", &dataParse::imageTransactionDataStartPush, &dataParse::transactionValue, kIdle,
            false, false, false },
        { "data end of an open transaction sets the flag", &dataParse::imageTransactionDataEndPush,
            &dataParse::transactionValue, kTransactionOpen, true, true, false },
        { "data end after the first data", &dataParse::imageTransactionDataEndPush, &dataParse::transactionValue,
            kTransactionOpenFull, false, true, false },
        { "data end while closed still sets the flag", &dataParse::imageTransactionDataEndPush,
            &dataParse::transactionValue, kIdle, false, true, false },

        { "transfer info while running clears the transfer's data flag", &dataParse::imageTransferInfoPush,
            &dataParse::transferInfo, kRunningFull, true, false, false },
        { "transfer info without a transfer still clears the flag", &dataParse::imageTransferInfoPush,
            &dataParse::transferInfo, kIdleTransferFull, false, false, false },
        { "transfer value while running", &dataParse::imageTransferPush, &dataParse::transferValue, kRunning, true,
            false, false },
        { "transfer value while complete", &dataParse::imageTransferPush, &dataParse::transferValue, kComplete, true,
            false, false },
        { "transfer value without a transfer", &dataParse::imageTransferPush, &dataParse::transferValue, kIdle, false,
            false, false },
        { "transfer data while running", &dataParse::imageTransferDataPush, &dataParse::transferValue, kRunning, true,
            false, false },
        { "transfer data after the data was shown", &dataParse::imageTransferDataPush, &dataParse::transferValue,
            kRunningFull, false, false, true },
        { "transfer data without a transfer", &dataParse::imageTransferDataPush, &dataParse::transferValue, kIdle,
            false, false, false },
        { "transfer data end sets the flag", &dataParse::imageTransferDataEndPush, &dataParse::transferValue, kRunning,
            true, false, true },
        { "transfer data end after the data was shown", &dataParse::imageTransferDataEndPush, &dataParse::transferValue,
            kRunningFull, false, false, true },
        { "transfer data end without a transfer still sets the flag", &dataParse::imageTransferDataEndPush,
            &dataParse::transferValue, kIdle, false, false, true },
        { "transfer end value while running", &dataParse::imageTransferEndPush, &dataParse::transferEndValue, kRunning,
            true, false, false },
        { "transfer end value without a transfer", &dataParse::imageTransferEndPush, &dataParse::transferEndValue,
            kIdle, false, false, false },
    };

    DecoderHarness harness;
    dataParse& p = harness.parser();
    // Each case relies on starting with empty slots; the release at the end of the loop body
    // restores that for the next one.
    release_slots(p);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_state(p, c.before);
        // Every case needs new fields, because the push before it has taken over or released its
        // own pair.
        dataInfo* key = text("key");
        dataInfo* value = text("value");
        (p.*c.push)(key, value);

        kvLinkedList* list = landed(p, c.slot);
        if (c.stored) {
            // The assertions stop the test here, before a missing list or an empty one is
            // dereferenced below.
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->count, 1u);
            EXPECT_EQ(list->head->kvPair->key, key) << "the pushed fields themselves, not copies";
            EXPECT_EQ(list->head->kvPair->value, value);
        } else {
            // The key and value pointers must not be read in this branch, as the refused push has
            // already released both fields.
            EXPECT_EQ(list, nullptr) << "a refused pair leaves no list";
        }
        for (Slot other : kSlots) {
            // The target slot was checked above and is skipped, except transferValue: that pair
            // lands in g_transfer.value, so the parser's own transferValue has to stay null even
            // in its own cases.
            if (other != c.slot || other == &dataParse::transferValue) {
                EXPECT_EQ(p.*other, nullptr);
            }
        }
        // Checked for refused pairs too, since some rules change a flag without storing anything.
        EXPECT_EQ(p.transactionDataFull, c.transactionDataFullAfter);
        EXPECT_EQ(g_transfer.dataFull, c.transferDataFullAfter);
        release_slots(p);
    }
}

// Without a current transfer (a transaction on an endpoint that has none) no transfer field is
// taken.
TEST(PushRules, TransferPushesWithoutACurrentTransferAreRefused)
{
    DecoderHarness harness;
    dataParse& p = harness.parser();
    release_slots(p);
    // Comes after release_slots, which works on g_transfer directly and so needs no current
    // transfer, here or at the end of the test.
    p.curTransfer = nullptr;
    p.imageTransferInfoPush(text("key"), text("value"));
    p.imageTransferPush(text("key"), text("value"));
    p.imageTransferDataPush(text("key"), text("value"));
    p.imageTransferDataEndPush(text("key"), text("value"));
    p.imageTransferEndPush(text("key"), text("value"));
    for (Slot slot : kSlots)
        EXPECT_EQ(p.*slot, nullptr);
    release_slots(p);
}

TEST(PushRules, APairWithAMissingFieldIsReleasedWithoutAList)
{
    DecoderHarness harness;
    dataParse& p = harness.parser();
    release_slots(p);
    // Key only, value only, then neither: whichever field is present has to be released by the
    // push, and one check after all three shows that none of them made a list.
    p.imagePackageRawInfoPush(text("key"), nullptr);
    p.imagePackageRawInfoPush(nullptr, text("value"));
    p.imagePackageRawInfoPush(nullptr, nullptr);
    EXPECT_EQ(p.rawPackageInfo, nullptr);

    // The flag changes of a rule do not depend on the fields.
    set_state(p, kTransactionOpen);
    p.imageTransactionDataEndPush(text("key"), nullptr);
    EXPECT_EQ(p.transactionValue, nullptr);
    // kTransactionOpen starts with this flag false, so true here can only come from the push whose
    // value was missing.
    EXPECT_TRUE(p.transactionDataFull);

    // A second pair joins the list the first one made.
    p.imagePackagePush(text("a"), text("1"));
    p.imagePackagePush(text("b"), text("2"));
    ASSERT_NE(p.viewPackageValue, nullptr);
    // The earlier table only ever pushes one pair per slot; a count of 2 shows the second push
    // appended and did not replace the list.
    EXPECT_EQ(p.viewPackageValue->count, 2u);
    release_slots(p);
}
