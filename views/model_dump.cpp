// SPDX-License-Identifier: BSD-3-Clause
// The depth-first walk over a model's rows and their rendering to text lines.
#include "views/model_dump.h"

#include <QModelIndex>
#include <cstdio>

#include "decoder/packet_file.h"
#include "records/row_record.h"
#include "views/largetreemodel.h"
#include "views/row_text.h"

namespace
{

std::string render_field(const dataInfo* field)
{
    std::vector<char> text(conv_text_room(field));
    char bgd[8];
    char color[8];
    conv_kv_data(field, text.data(), bgd, color);
    return std::string(text.data());
}

// Renders the section whose u16 length is at buf + pos, reading no further than the buffer.
std::vector<DumpedLine> render_section(const unsigned char* buf, int pos, int fieldsPerLine)
{
    std::vector<DumpedLine> lines;
    if (pos + 2 > kRecordCapacity)
        return lines;
    for_each_record_line(buf + pos, kRecordCapacity - pos, fieldsPerLine, [&](const dataInfo* const* fields, int) {
        DumpedLine line;
        line.key = render_field(fields[0]);
        line.value = render_field(fields[1]);
        if (fieldsPerLine == 3)
            line.desc = render_field(fields[2]);
        for (int i = 0; i < 2; ++i) {
            if (fields[i] != nullptr && fields[i]->di_type == D_NAMED)
                (i == 0 ? line.namedKey : line.namedValue)
                    .assign(reinterpret_cast<const char*>(fields[i]), data_info_size(fields[i]));
        }
        lines.push_back(std::move(line));
    });
    return lines;
}

// The attribute word and stored bytes of one row; *record null when they are not a record. With
// BuiltRows::Named, a row built on reading is only named (row->builtSource, row->builtRef).
void read_record(LargeTreeModel& model, const QModelIndex& index, VisitedRecord* row, BuiltRows built)
{
    row->attr = model.attrOf(index);
    row->record = nullptr;
    row->builtSource = 0;
    row->builtRef = 0;
    uint32_t source = 0;
    uint64_t ref = 0;
    // One look at the node answers both questions for a row built on reading.
    const bool isBuilt = model.builtRecordOf(index, &source, &ref);
    row->factsRef = isBuilt ? ref : row_packet_ref(model, index);
    if (built == BuiltRows::Named && isBuilt) {
        row->builtSource = source;
        row->builtRef = ref;
        return;
    }
    const QVariant data = model.data(index, Qt::UserRole);
    const auto* buf = reinterpret_cast<const unsigned char*>(static_cast<quintptr>(data.toULongLong()));
    row->record = buf != nullptr && is_row_record(buf) ? buf : nullptr;
}

size_t visit_children(LargeTreeModel& model, const QModelIndex& parent, std::vector<int>& path,
    const RecordVisitor& visit, int first = 0, int end = -1, const std::atomic<bool>* stop = nullptr,
    BuiltRows built = BuiltRows::Build)
{
    size_t visited = 0;
    const int rows = end < 0 ? model.rowCount(parent) : qMin(end, model.rowCount(parent));
    for (int r = first; r < rows && (stop == nullptr || !stop->load(std::memory_order_relaxed)); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        if (!index.isValid())
            continue;
        path.push_back(r);
        VisitedRecord row { path.data(), path.size(), 0, nullptr, 0, 0, 0 };
        read_record(model, index, &row, built);
        // The row is visited before its children: the model's read buffer holds one row at a time.
        visit(row);
        ++visited;
        if (model.hasChildren(index))
            visited += visit_children(model, index, path, visit, 0, -1, nullptr, built);
        path.pop_back();
    }
    return visited;
}

std::string join_lines(const std::vector<DumpedLine>& lines, bool triples)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += " | ";
        out += lines[i].key + "=" + lines[i].value;
        if (triples)
            out += " (" + lines[i].desc + ")";
    }
    return out;
}

// A DumpedRow's lines as a line source of the shared row text.
struct DumpedLineSource {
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

} // namespace

DumpedRow read_model_row(LargeTreeModel& model, const QModelIndex& index, RowFields fields)
{
    std::vector<int> path;
    for (QModelIndex at = index; at.isValid(); at = model.parent(at))
        path.insert(path.begin(), at.row());
    if (!index.isValid()) {
        DumpedRow row;
        row.path = path;
        return row;
    }
    VisitedRecord visited { path.data(), path.size(), 0, nullptr, 0, 0, 0 };
    read_record(model, index, &visited, BuiltRows::Build);
    DumpedRow row = dumped_row_of(visited, fields);
    if (visited.record == nullptr || fields != RowFields::Pairs)
        return row;
    // The line the delegate rewrites, found in the record as it does (still the read buffer's).
    int timeLine = -1;
    for_each_record_line(visited.record + 2, kRecordCapacity - 2, 2, [&timeLine](const dataInfo* const* f, int n) {
        if (timeLine < 0 && is_row_time_key(f[0], n))
            timeLine = n;
    });
    char text[kRebasedTimeCapacity];
    if (timeLine >= 0 && size_t(timeLine) < row.info.size() && rebased_row_time(model, index, text))
        row.info[size_t(timeLine)].value = text;
    return row;
}

bool rebased_row_time(const LargeTreeModel& model, const QModelIndex& index, char* out)
{
    if (model.timeReference().tr_base == TimeBase::CaptureStart)
        return false;
    const uint64_t ref = row_packet_ref(model, index);
    FiledPacketFacts facts {};
    if (ref == 0 || !packet_file_facts(ref, &facts))
        return false;
    rebased_time_text(model.timeReference(), facts, out);
    return true;
}

std::string row_text_line(const DumpedRow& row, RowFields fields)
{
    std::string out;
    row_text_append_row(out, row.path.size(), row.isRecord, fields == RowFields::Triples, DumpedLineSource { row.info },
        DumpedLineSource { row.values });
    return out;
}

uint64_t row_packet_ref(const LargeTreeModel& model, const QModelIndex& index)
{
    // Transfer, transaction, packet: three levels at most below a row.
    constexpr int kLevels = 3;
    QModelIndex at = index;
    for (int level = 0; level <= kLevels && at.isValid(); ++level) {
        uint32_t source = 0;
        uint64_t ref = 0;
        if (model.builtRecordOf(at, &source, &ref))
            return ref;
        if (!model.hasChildren(at))
            return 0;
        at = model.index(0, 0, at);
    }
    return 0;
}

size_t visit_model_records(LargeTreeModel& model, const RecordVisitor& visit)
{
    model.update_data_rows(model.rowCount(QModelIndex()), model.rowCount(0));
    std::vector<int> path;
    return visit_children(model, QModelIndex(), path, visit);
}

DumpedRow dumped_row_of(const VisitedRecord& visited, RowFields fields)
{
    const int fieldsPerLine = static_cast<int>(fields);
    DumpedRow row;
    row.path.assign(visited.path, visited.path + visited.depth);
    row.attr = visited.attr;
    row.factsRef = visited.factsRef;
    row.isRecord = visited.record != nullptr;
    if (row.isRecord) {
        const unsigned char* buf = visited.record;
        row.info = render_section(buf, 2, fieldsPerLine);
        const int infoLen = buf[2] | (buf[3] << 8);
        row.values = render_section(buf, 4 + infoLen, fieldsPerLine);
        row.keys = row_keys_of(buf, kRecordCapacity, fieldsPerLine);
    }
    return row;
}

size_t visit_model_rows(LargeTreeModel& model, RowFields fields, const RowVisitor& visit)
{
    return visit_model_records(model, [&](const VisitedRecord& visited) { visit(dumped_row_of(visited, fields)); });
}

size_t visit_model_root_records(LargeTreeModel& model, int first, int end, const RecordVisitor& visit,
    const std::atomic<bool>* stop, BuiltRows built)
{
    model.update_data_rows(model.rowCount(QModelIndex()), qMin(end, model.rowCount(0)));
    std::vector<int> path;
    return visit_children(model, QModelIndex(), path, visit, first, end, stop, built);
}

std::string dumped_row_text(const DumpedRow& row, RowFields fields)
{
    std::string out(2 * (row.path.empty() ? 0 : row.path.size() - 1), ' ');
    for (size_t i = 0; i < row.path.size(); ++i) {
        if (i > 0)
            out += ".";
        out += std::to_string(row.path[i]);
    }
    char attr[16];
    std::snprintf(attr, sizeof(attr), " [%08X] ", row.attr);
    out += attr;
    if (!row.isRecord)
        return out + "(not a record)";
    const bool triples = fields == RowFields::Triples;
    return out + join_lines(row.info, triples) + " || " + join_lines(row.values, triples);
}

std::vector<std::string> dump_model_rows(LargeTreeModel& model, RowFields fields)
{
    std::vector<std::string> lines;
    visit_model_rows(model, fields, [&](const DumpedRow& row) { lines.push_back(dumped_row_text(row, fields)); });
    return lines;
}
