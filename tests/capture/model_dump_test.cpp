// SPDX-License-Identifier: BSD-3-Clause
// The model dump's text form: depth-first order, the indent and path of each level, the
// attribute word, pairs and triples, rows the filter hides, and rows whose bytes are no record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_cwd.h"
#include "views/largetreemodel.h"
#include "views/model_dump.h"

namespace
{

dataInfo* text_field(const std::string& text)
{
    return create_data_info(static_cast<int>(text.size()), text.data(), D_TEXT, 0, 0);
}

// A list of pairs (or triples when a line has three texts).
kvLinkedList* list_of(const std::vector<std::vector<std::string>>& lines)
{
    kvLinkedList* list = create_kv_linked_list();
    for (const std::vector<std::string>& line : lines) {
        if (line.size() == 3)
            kvd_list_append(list, text_field(line[0]), text_field(line[1]), text_field(line[2]));
        else
            kv_list_append(list, text_field(line[0]), text_field(line[1]));
    }
    return list;
}

class ModelDumpTest : public ::testing::Test
{
protected:
    TempCwd cwd;
    LargeTreeModel model { "dump_value.tavlo", "dump_index.tavlo" };
};

TEST_F(ModelDumpTest, RowsComeDepthFirstWithPathAttributeAndBothSections)
{
    model.appendRowPar_KV_P(list_of({ { "T", "1" } }), list_of({ { "a", "x" }, { "b", "y" } }), 0x05020000);
    model.appendRowSub_KV_P(list_of({ { "S", "1" } }), list_of({ { "c", "z" } }), 0x05021008);
    model.appendRowSubSub_KV_P(list_of({}), list_of({ { "d", "" } }), 0x00000800);
    model.appendRowSub_KV_P(list_of({ { "S", "2" } }), list_of({}), 0x0502000A);
    model.appendRowPar_KV_P(list_of({}), list_of({ { "e", "w" } }), 0xFFFF0000);
    EXPECT_EQ(dump_model_rows(model, RowFields::Pairs),
        (std::vector<std::string> { "0 [05020000] T=1 || a=x | b=y", "  0.0 [05021008] S=1 || c=z",
            "    0.0.0 [00000800]  || d=", "  0.1 [0502000A] S=2 || ", "1 [FFFF0000]  || e=w" }));
}

TEST_F(ModelDumpTest, ParseViewTriplesShowTheirDescription)
{
    model.appendRowPar_KV_P(list_of({ { "Device Descriptor", " ", " " } }),
        list_of({ { "Field", "Value", "Description" }, { "bLength", "0x12", "length:18" } }), 0);
    EXPECT_EQ(dump_model_rows(model, RowFields::Triples),
        (std::vector<std::string> {
            "0 [00000000] Device Descriptor=  ( ) || Field=Value (Description) | bLength=0x12 (length:18)" }));
}

// The filter word hides child rows of another address; the visitor sees only what a view would.
TEST_F(ModelDumpTest, RowsTheFilterHidesAreNotVisited)
{
    model.appendRowPar_KV_P(list_of({ { "T", "1" } }), list_of({}), 0x05020000);
    model.appendRowSub_KV_P(list_of({ { "S", "5" } }), list_of({}), 0x05020008);
    model.appendRowSub_KV_P(list_of({ { "S", "6" } }), list_of({}), 0x06020008);
    model.setFilterAttr(0x05FF0000u);
    std::vector<std::vector<int>> paths;
    const size_t visited
        = visit_model_rows(model, RowFields::Pairs, [&](const DumpedRow& row) { paths.push_back(row.path); });
    EXPECT_EQ(visited, paths.size());
    EXPECT_EQ(paths, (std::vector<std::vector<int>> { { 0 }, { 0, 0 } }));
}

// A row whose lists did not fit a record is stored without the record magic.
TEST_F(ModelDumpTest, RowThatIsNoRecordSaysSo)
{
    model.appendRowPar_KV_P(
        list_of({ { "T", std::string(3000, 'x') } }), list_of({ { "V", std::string(3000, 'y') } }), 7);
    EXPECT_EQ(dump_model_rows(model, RowFields::Pairs), (std::vector<std::string> { "0 [00000007] (not a record)" }));
}

} // namespace
