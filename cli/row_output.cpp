// SPDX-License-Identifier: BSD-3-Clause
// Laying out rendered rows as text lines or JSON objects.
#include "cli/row_output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "capture/view_models.h"
#include "cli/json_text.h"
#include "decoder/packet_check.h"
#include "decoder/packet_file.h"
#include "decoder/packet_records.h"
#include "decoder/pid_table.h"
#include "decoder/row_fields.h"
#include "records/row_keys.h"
#include "records/row_record.h"
#include "storage/attr_word.h"
#include "views/row_text.h"

namespace
{

template <typename ForEachLine> void appendJsonSection(std::string& out, bool triple, ForEachLine&& forEachLine)
{
    out += '[';
    bool first = true;
    forEachLine([&](const RowTextField* f) {
        if (!first)
            out.append(", ", 2);
        first = false;
        out += '[';
        json_append_string(out, f[0].s, f[0].n);
        out.append(", ", 2);
        json_append_string(out, f[1].s, f[1].n);
        if (triple) {
            out.append(", ", 2);
            json_append_string(out, f[2].s, f[2].n);
        }
        out += ']';
    });
    out += ']';
}

// The lines of a row already rendered to strings.
struct DumpedLines {
    const std::vector<DumpedLine>& lines;
    template <typename Visit> void operator()(Visit&& visit) const
    {
        for (const DumpedLine& line : lines) {
            const RowTextField f[3] = { { line.key.data(), line.key.size() }, { line.value.data(), line.value.size() },
                { line.desc.data(), line.desc.size() } };
            visit(f);
        }
    }
};

// The named values of a row's fields (records/datainfo.h D_NAMED), in the order of their
// lines: the class that decoded the row (its title's name) and each value by its name, which
// jsonl lays out as fields of their own.
class NamedValues
{
public:
    void clear()
    {
        m_className.clear();
        m_values.clear();
    }
    // A line's fields and their rendered texts. A named key names the class that decoded the
    // row (a class table's title); a named value is one value.
    void note(const dataInfo* const* fields, const RowTextField* rendered, int fieldsPerLine)
    {
        NamedFieldParts parts;
        if (named_field_parts(fields[0], parts) && parts.nameLen > 0)
            m_className.assign(parts.name, parts.nameLen);
        if (fieldsPerLine < 2 || !named_field_parts(fields[1], parts) || parts.nameLen == 0)
            return;
        Value v;
        v.name.assign(parts.name, parts.nameLen);
        v.member = (parts.flags & kNamedMember) != 0;
        if (v.member) {
            // The key as shown, without the indent of its nesting.
            std::string_view key(rendered[0].s, rendered[0].n);
            while (!key.empty() && key.front() == ' ')
                key.remove_prefix(1);
            v.key.assign(key.data(), key.size());
        }
        v.hasNumber = (parts.flags & kNamedHasNumber) != 0;
        v.number = parts.number;
        if (!v.hasNumber)
            v.text.assign(parts.text, parts.textLen);
        m_values.push_back(std::move(v));
    }
    // ", \"class\": ..., \"NAME\": VALUE, ...": a name given once holds its value, a name given
    // again an array of them in line order; a group holds an object of its members, likewise.
    void append(std::string& out) const
    {
        if (!m_className.empty()) {
            out.append(", \"class\": ");
            json_append_string(out, m_className);
        }
        std::vector<bool> done(m_values.size(), false);
        for (size_t i = 0; i < m_values.size(); ++i) {
            if (done[i])
                continue;
            out.append(", ");
            json_append_string(out, m_values[i].name);
            out.append(": ");
            if (!m_values[i].member) {
                appendAll(out, i, done, [this, i](const Value& v) { return !v.member && v.name == m_values[i].name; });
                continue;
            }
            out += '{';
            bool firstMember = true;
            for (size_t j = i; j < m_values.size(); ++j) {
                if (done[j] || !m_values[j].member || m_values[j].name != m_values[i].name)
                    continue;
                if (!firstMember)
                    out.append(", ");
                firstMember = false;
                json_append_string(out, m_values[j].key);
                out.append(": ");
                appendAll(out, j, done, [this, i, j](const Value& v) {
                    return v.member && v.name == m_values[i].name && v.key == m_values[j].key;
                });
            }
            out += '}';
        }
    }

private:
    struct Value {
        std::string name;
        bool member = false;
        std::string key; // a member's key
        bool hasNumber = false;
        int64_t number = 0;
        std::string text; // the value when it is no number
    };

    static void appendValue(std::string& out, const Value& v)
    {
        if (!v.hasNumber) {
            json_append_string(out, v.text);
            return;
        }
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, v.number).ptr;
        out.append(digits, static_cast<size_t>(end - digits));
    }

    // The value at first, or an array of it and every later one that same() takes, marked done.
    template <typename Same> void appendAll(std::string& out, size_t first, std::vector<bool>& done, Same&& same) const
    {
        size_t count = 0;
        for (size_t k = first; k < m_values.size(); ++k)
            count += !done[k] && same(m_values[k]) ? 1 : 0;
        if (count > 1)
            out += '[';
        bool firstValue = true;
        for (size_t k = first; k < m_values.size(); ++k) {
            if (done[k] || !same(m_values[k]))
                continue;
            if (!firstValue)
                out.append(", ");
            firstValue = false;
            appendValue(out, m_values[k]);
            done[k] = true;
        }
        if (count > 1)
            out += ']';
    }

    std::string m_className;
    std::vector<Value> m_values;
};

// The lines of one stored section, each field rendered into its part of scratch as the
// delegates render it (the text up to its terminator); none when the bytes are no record.
struct RecordLines {
    const unsigned char* record;
    int room; // bytes readable at record
    int pos; // offset of the section's u16 length
    int fieldsPerLine;
    char* scratch; // fieldsPerLine * kFieldTextRoom bytes
    NamedValues* named = nullptr; // jsonl: takes the named values of the lines
    RowKeys* keys = nullptr; // jsonl: takes the keys of the lines
    template <typename Visit> void operator()(Visit&& visit) const
    {
        if (record == nullptr || pos + 2 > room)
            return;
        for_each_record_line(record + pos, room - pos, fieldsPerLine, [&](const dataInfo* const* fields, int) {
            RowTextField f[3] = { { "", 0 }, { "", 0 }, { "", 0 } };
            char bgd[8];
            char color[8];
            for (int i = 0; i < fieldsPerLine; ++i) {
                char* text = scratch + static_cast<size_t>(i) * RowWriter::kFieldTextRoom;
                conv_kv_data(fields[i], text, bgd, color);
                f[i] = { text, std::strlen(text) };
            }
            if (named != nullptr)
                named->note(fields, f, fieldsPerLine);
            if (keys != nullptr && fieldsPerLine >= 2)
                keys->note(fields[0], fields[1]);
            visit(f);
        });
    }
};

void appendNumber(std::string& out, uint64_t n)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, static_cast<size_t>(end - digits));
}

// The attribute word's named bits (decoder/row_attribute.cpp): bits 0 to 5 the packet's kind,
// 11 to 15 the handshake that followed, each named after its PID.
struct AttrFlag {
    uint32_t bit;
    std::string name; // the PID's name in lower case, as the flags list gives it
    const char* upperName; // as a handshake's status
    bool handshake; // the handshake that followed, not the packet's own kind
};

// The named bits of the PID table, lowest bit first.
const std::vector<AttrFlag>& attr_flags()
{
    static const std::vector<AttrFlag> flags = [] {
        std::vector<AttrFlag> out;
        for (const PidFacts& pid : kPidTable) {
            if (pid.pf_attrBit == 0)
                continue;
            std::string name = pid.pf_name;
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out.push_back(
                AttrFlag { pid.pf_attrBit, std::move(name), pid.pf_name, pid.pf_class == PidClass::Handshake });
        }
        std::sort(out.begin(), out.end(), [](const AttrFlag& a, const AttrFlag& b) { return a.bit < b.bit; });
        return out;
    }();
    return flags;
}

// PID names, USB 2.0 table 8-1.
const char* pidName(unsigned char pid)
{
    const PidFacts* facts = pid_facts(pid);
    return facts != nullptr ? facts->pf_name : nullptr;
}

// The state word of a row, as its State line shows it; null when it names none.
const std::string_view* stateWordOf(const RowKeys& keys, std::string_view& word)
{
    if (keys.state == 0)
        return nullptr;
    word = code_str[keys.state];
    return &word;
}

void appendKey(std::string& out, const char* key, size_t n)
{
    out.append(", \"", 3);
    out.append(key, n);
    out.append("\": ", 3);
}
template <size_t N> void appendKey(std::string& out, const char (&key)[N])
{
    appendKey(out, key, N - 1);
}

void appendNumberField(std::string& out, const char* key, size_t n, uint64_t value)
{
    appendKey(out, key, n);
    appendNumber(out, value);
}
template <size_t N> void appendNumberField(std::string& out, const char (&key)[N], uint64_t value)
{
    appendNumberField(out, key, N - 1, value);
}

// The typed fields of a row, from its attribute word, its typed keys and the packet it names.
void appendTypedFields(std::string& out, unsigned view, size_t depth, uint32_t attr, bool isRecord, const RowKeys& keys,
    const std::string_view* state, const PacketLookup& lookup, uint64_t parentNumber, uint64_t factsRef)
{
    appendKey(out, "flags");
    out += '[';
    bool firstFlag = true;
    for (const AttrFlag& f : attr_flags()) {
        if ((attr & f.bit) == 0)
            continue;
        out.append(firstFlag ? "\"" : ", \"");
        out.append(f.name);
        out += '"';
        firstFlag = false;
    }
    out += ']';
    if (!isRecord)
        return;

    uint64_t first = keys.first;
    uint64_t last = keys.last;
    bool numbered = keys.numbered;
    if (!numbered && view == kViewPackage && depth == 2 && parentNumber != 0) {
        first = last = parentNumber;
        numbered = true;
    }
    const bool onePacket = numbered && !keys.range;
    PacketFacts facts;
    // A damaged packet's row has no number, but its packet has a place in the capture.
    const bool known = (numbered || factsRef != 0) && lookup && lookup(numbered ? first : 0, factsRef, facts);
    if (known) {
        appendNumberField(out, "index", facts.captureIndex);
        appendNumberField(out, "frame", facts.captureIndex + 1);
    }
    if (!numbered && known)
        appendNumberField(out, "ts_ns", facts.timestampNs);
    if (numbered) {
        appendNumberField(out, "number", first);
        if (!onePacket) {
            appendKey(out, "packets");
            out += '[';
            appendNumber(out, first);
            out.append(", ", 2);
            appendNumber(out, last);
            out += ']';
        }
        if (known)
            appendNumberField(out, "ts_ns", facts.timestampNs);
    }
    const char* pid = onePacket && known ? pidName(facts.pid) : nullptr;
    if (pid != nullptr) {
        appendKey(out, "pid");
        json_append_string(out, pid, std::strlen(pid));
    }

    // Address and endpoint: as the row shows them, else from the word of a packet's row.
    uint64_t addr = keys.addr;
    uint64_t ep = keys.ep;
    bool addressed = keys.addressed && keys.pointed;
    if (!addressed && onePacket && (attr >> kAttrAddressShift) != kAttrSelectorAny) {
        addr = attr >> kAttrAddressShift;
        ep = (attr >> kAttrEndpointShift) & 0xFF;
        addressed = true;
    }
    if (addressed) {
        appendNumberField(out, "addr", addr);
        appendNumberField(out, "ep", ep);
    }

    // Direction: the row's own, else the token's kind.
    const char* dir = nullptr;
    if (keys.dir == RowDirection::In)
        dir = "in";
    else if (keys.dir == RowDirection::Out)
        dir = "out";
    else if (onePacket && (attr & kAttrIn) != 0)
        dir = "in";
    else if (onePacket && (attr & (kAttrSetup | kAttrOut | kAttrPing)) != 0)
        dir = "out";
    if (dir != nullptr) {
        appendKey(out, "dir");
        json_append_string(out, dir, std::strlen(dir));
    }

    // Status: a transaction's or transfer's own State, else the handshake that ended the
    // packet's transaction.
    const AttrFlag* handshake = nullptr;
    for (const AttrFlag& f : attr_flags()) {
        if (f.handshake && (attr & f.bit) != 0 && handshake == nullptr)
            handshake = &f;
    }
    if (state != nullptr && numbered && !onePacket) {
        appendKey(out, "status");
        json_append_string(out, state->data(), state->size());
    } else if (handshake != nullptr) {
        appendKey(out, "status");
        json_append_string(out, handshake->upperName, std::strlen(handshake->upperName));
    } else if (state != nullptr) {
        appendKey(out, "status");
        json_append_string(out, state->data(), state->size());
    }
}

// The JSON object of a row around its sections, already laid out as ", \"info\": [...],
// \"value\": [...]": view, path, attr, the typed fields, the sections and the marks.
void appendJsonRow(std::string& out, unsigned view, const int* path, size_t depth, uint32_t attr, bool isRecord,
    bool damaged, const RowKeys& keys, const std::string_view* state, const PacketLookup& lookup, uint64_t parentNumber,
    uint64_t factsRef, const std::string& named, const std::string& sections)
{
    out.append("{\"view\": ");
    const char* word = cli_view_word(view);
    json_append_string(out, word != nullptr ? word : "", word != nullptr ? std::strlen(word) : 0);
    out.append(", \"path\": [");
    for (size_t i = 0; i < depth; ++i) {
        if (i > 0)
            out.append(", ", 2);
        appendNumber(out, static_cast<uint64_t>(path[i]));
    }
    out.append("], \"attr\": ");
    appendNumber(out, attr);
    appendTypedFields(out, view, depth, attr, isRecord, keys, state, lookup, parentNumber, factsRef);
    // A damaged packet's byte where its PID should be, whether or not it names one.
    PacketFacts facts;
    if (damaged && factsRef != 0 && lookup && lookup(0, factsRef, facts))
        appendNumberField(out, "pid_byte", facts.pid);
    out.append(named);
    out.append(sections);
    if (!isRecord)
        out.append(", \"record\": false");
    if (damaged)
        out.append(", \"damaged\": true");
    out += '}';
}

// The info and value sections of a row as appendJsonRow takes them.
template <typename Info, typename Values>
void appendJsonSections(std::string& out, bool triple, const Info& info, const Values& values)
{
    out.append(", \"info\": ");
    appendJsonSection(out, triple, info);
    out.append(", \"value\": ");
    appendJsonSection(out, triple, values);
}

// The record of a row built on reading, built into buf (kRecordCapacity bytes); null when it
// cannot be built or is no record, as such a row reads through the model.
const unsigned char* build_visited_record(uint32_t source, uint64_t ref, unsigned char* buf)
{
    const int len = build_packet_record(source, ref, buf);
    return len > 0 && is_row_record(buf) ? buf : nullptr;
}

// The bytes of a stored record that its two sections can reach (at most kRecordCapacity): a
// copy of that many bytes lays out exactly as the record itself.
int recordExtent(const unsigned char* record)
{
    const int infoLen = record[2] | (record[3] << 8);
    const int valuesAt = 4 + infoLen;
    if (valuesAt + 2 > kRecordCapacity)
        return kRecordCapacity;
    const int end = valuesAt + 2 + (record[valuesAt] | (record[valuesAt + 1] << 8));
    return end < kRecordCapacity ? end : kRecordCapacity;
}

} // namespace

// Lays rows out one after the other, as one thread's share of the printing: the rendered fields'
// room and the state that carries from row to row (the packet number of the last top-level row).
class RowWriter::Layout
{
public:
    Layout(CliFormat format, PacketLookup lookup)
        : m_format(format)
        , m_lookup(std::move(lookup))
        , m_scratch(new char[3 * kFieldTextRoom])
    {
    }

    // Appends the line of a row, without its line end; record (room bytes readable) is null
    // when the stored bytes are no record.
    void record(std::string& out, unsigned view, const int* path, size_t depth, uint32_t attr, uint64_t factsRef,
        const unsigned char* record, int room);
    // The same for a row already rendered to strings.
    void row(std::string& out, unsigned view, const DumpedRow& row);

private:
    CliFormat m_format;
    PacketLookup m_lookup;
    uint64_t m_rootNumber = 0; // the packet number of the last top-level row laid out
    std::unique_ptr<char[]> m_scratch; // 3 * kFieldTextRoom: the rendered fields of one line
    std::string m_sections; // jsonl: the row's info and value sections, laid out before the line
    NamedValues m_named; // jsonl: the named values of the row's fields
    std::string m_namedText; // jsonl: those values laid out
};

void RowWriter::Layout::row(std::string& out, unsigned view, const DumpedRow& row)
{
    if (row.path.size() == 1)
        m_rootNumber = row.keys.numbered ? row.keys.first : 0;
    out += m_format == CliFormat::Text ? textLine(view, row) : jsonLine(view, row, m_lookup, m_rootNumber);
}

void RowWriter::Layout::record(std::string& out, unsigned view, const int* path, size_t depth, uint32_t attr,
    uint64_t factsRef, const unsigned char* record, int room)
{
    const bool triple = cli_view_fields(view) == RowFields::Triples;
    const int fieldsPerLine = triple ? 3 : 2;
    const bool isRecord = record != nullptr;
    const int infoLen = isRecord ? (record[2] | (record[3] << 8)) : 0;
    const bool json = m_format != CliFormat::Text;
    m_named.clear();
    NamedValues* named = json ? &m_named : nullptr;
    RecordLines info { record, room, 2, fieldsPerLine, m_scratch.get(), named };
    RecordLines values { record, room, 4 + infoLen, fieldsPerLine, m_scratch.get(), named };
    if (!json) {
        row_text_append_row(out, depth, isRecord, triple, info, values);
        return;
    }

    // The sections are laid out first: the typed fields before them are read from their lines.
    RowKeys keys;
    info.keys = &keys;
    values.keys = &keys;
    bool firstInfoLine = true;
    bool damaged = false;
    auto noting = [&](const RecordLines& lines, bool infoLines) {
        return [&, lines, infoLines](auto&& visit) {
            lines([&](const RowTextField* f) {
                if (infoLines && firstInfoLine)
                    damaged = view == kViewPackage && f[0].n == sizeof kDamagedKeyText - 1
                        && std::memcmp(f[0].s, kDamagedKeyText, f[0].n) == 0;
                if (infoLines)
                    firstInfoLine = false;
                visit(f);
            });
        };
    };
    m_sections.clear();
    appendJsonSections(m_sections, triple, noting(info, true), noting(values, false));
    if (depth == 1)
        m_rootNumber = keys.numbered ? keys.first : 0;
    m_named.append(m_namedText);
    std::string_view stateWord;
    appendJsonRow(out, view, path, depth, attr, isRecord, damaged, keys, stateWordOf(keys, stateWord), m_lookup,
        m_rootNumber, factsRef, m_namedText, m_sections);
    m_namedText.clear();
}

// Rows copied out of the walk in batches that begin at a top-level row (so that a batch lays out
// alone what the rows before it would have told it), laid out by worker threads each with a
// Layout of its own, and written in the order they were handed over.
//
// Rules of use: add, drain and the destructor on the writer's thread only; a batch belongs to
// the workers from its hand-over until it is marked done, under m_mutex.
class RowWriter::Workers
{
public:
    Workers(int threads, CliFormat format, const PacketLookup& lookup)
    {
        // The stop signals go to the writer's thread, whose write they must interrupt: the
        // workers start with them blocked (a thread inherits the mask).
        sigset_t stops;
        sigset_t before;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stops, &before);
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this, format, lookup] { work(Layout(format, lookup)); });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    ~Workers()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ending = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Copies a row into the open batch, handing the batch over first when it is full and the row
    // begins a new top-level row; then writes the batches done, waiting while too many are out.
    template <typename Write> void add(unsigned view, const VisitedRecord& row, Write&& write)
    {
        if (m_open != nullptr && row.depth == 1 && m_open->rows.size() >= kBatchRows) {
            handOver();
            drain(false, write);
        }
        if (m_open == nullptr)
            m_open = takeFree();
        Batch& b = *m_open;
        const int room = row.record != nullptr ? recordExtent(row.record) : 0;
        b.rows.push_back(Batch::Row { view, row.attr, static_cast<uint32_t>(b.paths.size()),
            static_cast<uint32_t>(row.depth), row.record != nullptr ? static_cast<int64_t>(b.bytes.size()) : -1, room,
            row.builtSource, row.builtRef, row.factsRef });
        b.paths.insert(b.paths.end(), row.path, row.path + row.depth);
        b.bytes.insert(b.bytes.end(), row.record, row.record + room);
    }

    // Hands the open batch over and writes every batch in order, waiting for each (all), or
    // only those done while no more than kInFlight are out. write(text, n) returns false once
    // writing has failed; the batches after that are dropped.
    template <typename Write> void drain(bool all, Write&& write)
    {
        if (all)
            handOver();
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_out.empty()) {
            Batch* front = m_out.front();
            if (!front->done) {
                if (!all && m_out.size() <= kInFlight)
                    return;
                m_finished.wait(lock, [front] { return front->done; });
            }
            m_out.pop_front();
            lock.unlock();
            if (!m_failed)
                m_failed = !write(front->out.data(), front->out.size());
            front->clear();
            lock.lock();
            m_free.push_back(front);
        }
    }

private:
    // 2048 rows, about 0.5 MB of lines: a batch is worth a hand-over, and a few of them stay
    // in the caches.
    static constexpr size_t kBatchRows = 2048;
    // Batches out at once, beside the open one: enough to keep every worker busy while the
    // writer writes.
    static constexpr size_t kInFlight = 16;

    struct Batch {
        struct Row {
            unsigned view;
            uint32_t attr;
            uint32_t pathAt; // offset in paths
            uint32_t depth;
            int64_t recordAt; // offset in bytes, -1 when the stored bytes were no record
            int room; // bytes of the record copied
            uint32_t builtSource; // a row built on reading: built by the worker from these
            uint64_t builtRef;
            uint64_t factsRef; // VisitedRecord::factsRef
        };
        std::vector<Row> rows;
        std::vector<int> paths;
        std::vector<unsigned char> bytes;
        std::string out; // the lines laid out
        bool done = false; // guarded by m_mutex once handed over

        void clear()
        {
            rows.clear();
            paths.clear();
            bytes.clear();
            out.clear();
            done = false;
        }
    };

    Batch* takeFree()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.empty()) {
            m_batches.push_back(std::make_unique<Batch>());
            return m_batches.back().get();
        }
        Batch* b = m_free.back();
        m_free.pop_back();
        return b;
    }

    void handOver()
    {
        if (m_open == nullptr)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_out.push_back(m_open);
            m_todo.push_back(m_open);
        }
        m_open = nullptr;
        m_wake.notify_one();
    }

    void work(Layout layout)
    {
        // The records of rows built on reading are built here, off the walking thread.
        const std::unique_ptr<unsigned char[]> built(new unsigned char[kRecordCapacity]);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_ending || !m_todo.empty(); });
            if (m_todo.empty())
                return;
            Batch* b = m_todo.front();
            m_todo.pop_front();
            lock.unlock();
            for (const Batch::Row& r : b->rows) {
                if (r.builtSource != 0) {
                    const unsigned char* record = build_visited_record(r.builtSource, r.builtRef, built.get());
                    layout.record(b->out, r.view, b->paths.data() + r.pathAt, r.depth, r.attr, r.factsRef, record,
                        record != nullptr ? kRecordCapacity : 0);
                } else {
                    layout.record(b->out, r.view, b->paths.data() + r.pathAt, r.depth, r.attr, r.factsRef,
                        r.recordAt < 0 ? nullptr : b->bytes.data() + r.recordAt, r.room);
                }
                b->out += '\n';
            }
            lock.lock();
            b->done = true;
            m_finished.notify_all();
        }
    }

    std::vector<std::thread> m_threads;
    std::vector<std::unique_ptr<Batch>> m_batches; // every batch made, owned here
    Batch* m_open = nullptr; // the batch being filled, the writer's own
    bool m_failed = false; // a write has failed; the writer's own
    std::mutex m_mutex; // guards the members below and the done flags
    std::condition_variable m_wake; // a batch to lay out, or the end
    std::condition_variable m_finished; // a batch is done
    std::deque<Batch*> m_out; // handed over and not written yet, in order
    std::deque<Batch*> m_todo; // handed over and not taken by a worker yet
    std::vector<Batch*> m_free; // cleared, ready to be filled
    bool m_ending = false;
};

PacketLookup packet_file_lookup(uint64_t timeOrigin)
{
    return [timeOrigin](uint64_t number, uint64_t packetRef, PacketFacts& out) {
        FiledPacketFacts facts {};
        // A row whose first number is not its packet's (a row kept as a record above rows of
        // other packets) says nothing rather than something wrong.
        if (packetRef == 0 || !packet_file_facts(packetRef, &facts) || facts.number != number || facts.frame == 0)
            return false;
        out = PacketFacts { uint64_t(facts.frame) - 1, facts.timestamp + timeOrigin, facts.pid };
        return true;
    };
}

const char* cli_view_title(unsigned view)
{
    switch (view) {
    case kViewPackage:
        return kViewFacts[kPackageViewSlot].vf_title;
    case kViewTransfers:
        return kViewFacts[kTransfersViewSlot].vf_title;
    case kViewData:
        return kViewFacts[kDataViewSlot].vf_title;
    case kViewParse:
        return kViewFacts[kEnumerationViewSlot].vf_title;
    case kViewDevices:
        return "Devices";
    default:
        return "";
    }
}

RowFields cli_view_fields(unsigned view)
{
    return view == kViewParse ? RowFields::Triples : RowFields::Pairs;
}

bool RowWriter::isDamagedRow(unsigned view, const DumpedRow& row)
{
    return view == kViewPackage && row.isRecord && !row.info.empty() && row.info[0].key == kDamagedKeyText;
}

std::string RowWriter::textLine(unsigned view, const DumpedRow& row)
{
    return row_text_line(row, cli_view_fields(view));
}

std::string RowWriter::jsonLine(unsigned view, const DumpedRow& row, const PacketLookup& lookup, uint64_t parentNumber)
{
    std::string sections;
    appendJsonSections(
        sections, cli_view_fields(view) == RowFields::Triples, DumpedLines { row.info }, DumpedLines { row.values });
    NamedValues named;
    for (const std::vector<DumpedLine>* section : { &row.info, &row.values }) {
        for (const DumpedLine& line : *section) {
            const dataInfo* fields[2]
                = { line.namedKey.empty() ? nullptr : reinterpret_cast<const dataInfo*>(line.namedKey.data()),
                      line.namedValue.empty() ? nullptr : reinterpret_cast<const dataInfo*>(line.namedValue.data()) };
            const RowTextField rendered[2]
                = { { line.key.data(), line.key.size() }, { line.value.data(), line.value.size() } };
            named.note(fields, rendered, 2);
        }
    }
    std::string namedText;
    named.append(namedText);
    std::string out;
    std::string_view stateWord;
    appendJsonRow(out, view, row.path.data(), row.path.size(), row.attr, row.isRecord, isDamagedRow(view, row),
        row.keys, stateWordOf(row.keys, stateWord), lookup, parentNumber, row.factsRef, namedText, sections);
    return out;
}

RowWriter::RowWriter(FILE* out, CliFormat format, PacketLookup lookup, int workers, const std::atomic<bool>* stop)
    : m_out(out)
    , m_format(format)
    , m_stop(stop)
    , m_layout(std::make_unique<Layout>(format, lookup))
{
    if (workers > 0)
        m_workers = std::make_unique<Workers>(workers, format, lookup);
}

RowWriter::~RowWriter()
{
    flush();
    // The workers end before the layout they may share the lookup's state with.
    m_workers.reset();
}

bool RowWriter::write(const char* bytes, size_t n)
{
    if (m_error != 0)
        return false;
    const int fd = fileno(m_out);
    if (fd < 0) {
        errno = 0;
        if (std::fwrite(bytes, 1, n, m_out) != n)
            m_error = errno != 0 ? errno : EIO;
        return m_error == 0;
    }
    // Straight to the file: a block written through stdio that a stop signal interrupts part of
    // the way is retried there for ever when the reader has stopped reading.
    if (!m_stdioFlushed) {
        m_stdioFlushed = true;
        if (std::fflush(m_out) != 0) {
            m_error = errno != 0 ? errno : EIO;
            return false;
        }
    }
    while (n > 0) {
        if (m_stop != nullptr && m_stop->load(std::memory_order_relaxed)) {
            m_error = EINTR;
            return false;
        }
        const ssize_t written = ::write(fd, bytes, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_error = written < 0 ? errno : EIO;
            return false;
        }
        bytes += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

bool RowWriter::writePending()
{
    const bool ok = m_pending.empty() || write(m_pending.data(), m_pending.size());
    m_pending.clear();
    return ok;
}

void RowWriter::drainWorkers()
{
    if (m_workers != nullptr)
        m_workers->drain(true, [this](const char* bytes, size_t n) { return writePending() && write(bytes, n); });
}

void RowWriter::heading(unsigned view)
{
    if (m_format != CliFormat::Text || m_error != 0)
        return;
    drainWorkers();
    m_pending.append("== ");
    m_pending.append(cli_view_title(view));
    m_pending.append(" ==\n");
}

bool RowWriter::endLine()
{
    m_pending += '\n';
    return m_pending.size() < kBlockBytes ? m_error == 0 : writePending();
}

bool RowWriter::flush()
{
    drainWorkers();
    return writePending();
}

bool RowWriter::row(unsigned view, const DumpedRow& row)
{
    if (m_error != 0)
        return false;
    drainWorkers();
    m_layout->row(m_pending, view, row);
    return endLine();
}

bool RowWriter::record(unsigned view, const VisitedRecord& row)
{
    if (m_error != 0)
        return false;
    if (m_workers != nullptr) {
        // What was written before the rows goes out before them.
        if (!writePending())
            return false;
        m_workers->add(view, row, [this](const char* bytes, size_t n) { return write(bytes, n); });
        return m_error == 0;
    }
    const unsigned char* record = row.record;
    if (row.builtSource != 0) {
        if (!m_built)
            m_built.reset(new unsigned char[kRecordCapacity]);
        record = build_visited_record(row.builtSource, row.builtRef, m_built.get());
    }
    m_layout->record(m_pending, view, row.path, row.depth, row.attr, row.factsRef, record, kRecordCapacity);
    return endLine();
}

bool RowWriter::deviceRow(const DeviceTreeRow& row)
{
    if (m_error != 0)
        return false;
    drainWorkers();
    if (m_format == CliFormat::Text) {
        m_pending += device_row_text(row);
        return endLine();
    }
    // In DeviceTreeRow::Kind's order.
    static const char* const kinds[] = { "device", "descriptor", "configuration", "interface", "endpoint", "learned" };
    static_assert(sizeof kinds / sizeof kinds[0] == DeviceTreeRow::Learned + 1, "a name for every kind of line");
    m_pending += "{\"view\": \"devices\", \"kind\": \"";
    m_pending += kinds[row.kind];
    m_pending += "\", \"depth\": " + std::to_string(row.depth) + ", \"address\": " + std::to_string(row.address)
        + ", \"endpoint\": " + std::to_string(row.endpoint) + ", \"package\": " + std::to_string(row.package)
        + ", \"text\": ";
    json_append_string(m_pending, row.text);
    m_pending += '}';
    return endLine();
}
