// SPDX-License-Identifier: BSD-3-Clause
// Time texts read from a chosen reference; see time_reference.h.
#include "views/time_reference.h"

#include <cstring>

#include "decoder/packet_file.h"
#include "decoder/row_fields.h"
#include "records/datainfo.h"

// Chooses one duration from the packet's facts, by the reference's base, and leaves its layout to
// format_time_text, so the bases share one format.
int rebased_time_text(const TimeReference& reference, const FiledPacketFacts& facts, char* out)
{
    switch (reference.tr_base) {
    case TimeBase::PreviousPacket:
        if (facts.delta >= kFiledMaxDelta) {
            std::strncpy(out, kLongDeltaText, kRebasedTimeCapacity - 1);
            out[kRebasedTimeCapacity - 1] = '\0';
            return int(std::strlen(out));
        }
        return format_time_text(facts.delta, out);
    case TimeBase::MarkedPacket: {
        const bool before = facts.timestamp < reference.tr_markedNs;
        // The times are unsigned, so the smaller is taken from the larger to avoid wrapping: with
        // the mark at 500, a packet at 200 gives 300 and a minus sign, one at 700 gives 200
        // without.
        const uint64_t distance
            = before ? reference.tr_markedNs - facts.timestamp : facts.timestamp - reference.tr_markedNs;
        const int n = format_time_text(distance, out);
        // The text opens with a blank, which takes the sign.
        if (before && n > 0 && out[0] == ' ')
            out[0] = '-';
        return n;
    }
    case TimeBase::CaptureStart:
        break;
    }
    // Also reached by a base value outside the enumerators.
    return format_time_text(facts.timestamp, out);
}

bool is_row_time_key(const dataInfo* key, int slot)
{
    if (key == nullptr)
        return false;
    // The length is tested first, so an empty payload is never read; this form matches in any
    // slot.
    if (key->di_type == D_CODE && data_info_payload_len(key) >= 1 && key->di_data[0] == RC_TIMESTAMP)
        return true;
    return slot == 0 && key->di_type == D_TEXT
        && (key->di_bgdColorIndex == CL_TRANSACTION || key->di_bgdColorIndex == CL_TRANSFER);
}
