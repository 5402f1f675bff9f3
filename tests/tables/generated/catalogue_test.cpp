/*
 * Checks each of the 29 tables' catalogues against layouts written out by hand: the column count,
 * the row size, and the name, offset and length of the last column, which must end exactly at the
 * row size. Each table is also opened as an event request, to check that the request object
 * reports the same column count and refuses the index one past the end and -1 without touching the
 * caller's description. Two further tests pin single columns and flags that differ from table to
 * table, and the order in which loading registers the tables.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TableFixture.h"
#include "platform/Framework.h"

namespace {

// Written from the row-layout descriptions of each table, not from the
// catalogues: the last column and where it ends.
struct LayoutCase {
  const char* table;
  // Expected column count; in every entry lastIndex is one less and outside equals it, the first
  // index past the end.
  unsigned long columns;
  int lastIndex;
  const char* lastName;
  // Expected offset and length of the last column; in every entry their sum is rowSize, e.g.
  // ZORPREV 552 + 32 = 584.
  unsigned offset;
  unsigned length;
  std::size_t rowSize;
  int outside;
};

const LayoutCase kLayouts[] = {
    {"ZORPREV", 9, 8, "function", 552, 32, 584, 9},
    {"ZORAPSST", 12, 11, "hxs_rnam", 812, 128, 940, 12},
    {"ZORLOGANAL", 14, 13, "srvi_name", 1028, 8, 1036, 14},
    {"ZORAPSRV", 21, 20, "gc_mon", 740, 4, 744, 21},
    {"ZORCONTNR", 33, 32, "cont_il", 828, 4, 832, 33},
    {"ZOREJB", 47, 46, "avg_rm_tim", 1008, 4, 1012, 47},
    {"ZORCNTROP", 20, 19, "iltype", 776, 4, 780, 20},
    {"ZORDBCONP", 29, 28, "dssh_name", 1004, 32, 1036, 29},
    {"ZORAPP", 19, 18, "websub_il", 896, 4, 900, 19},
    {"ZORSERVLT", 19, 18, "iltype", 1156, 4, 1160, 19},
    {"ZORTRANS", 36, 35, "rte_lt_to", 780, 4, 784, 36},
    {"ZORCACHE", 12, 11, "rvd_enable", 556, 4, 560, 12},
    {"ZORCACHT", 40, 39, "ref_num", 920, 4, 924, 40},
    {"ZORJ2C", 31, 30, "ftsh_name", 884, 32, 916, 31},
    {"ZORSERVS", 33, 32, "max_sess", 904, 4, 908, 33},
    {"ZORTHRDP", 18, 17, "max_size", 832, 4, 836, 18},
    {"ZORWLMCL", 12, 11, "c_rsptime", 556, 4, 560, 12},
    {"ZORWLMSR", 22, 21, "srv_weight", 596, 4, 600, 22},
    {"ZORGCACT", 16, 15, "gc_rate", 700, 4, 704, 16},
    {"ZORGCAF", 19, 18, "total_free", 584, 4, 588, 19},
    {"ZORGCCYC", 26, 25, "cm_reason", 624, 4, 628, 26},
    {"ZORREQUEST", 36, 35, "c61", 1024, 4, 1028, 36},
    {"ZORREQSEL", 20, 19, "samp_rate", 1208, 4, 1212, 20},
    {"ZORDATAS", 24, 23, "samp_rate", 1104, 4, 1108, 24},
    {"ZORJMSSUM", 27, 26, "type", 800, 4, 804, 27},
    {"ZORREQHIS", 6, 5, "samp_rate", 156, 4, 160, 6},
    {"ZORQZMSV", 27, 26, "inst_level", 616, 4, 620, 27},
    {"ZORQZMIP", 13, 12, "inst_level", 560, 4, 564, 13},
    {"ZORQZMQM", 11, 10, "inst_level", 552, 4, 556, 11},
};

class CatalogueTest : public ::testing::TestWithParam<LayoutCase> {
 protected:
  // Loaded once for the whole suite, before any instance runs.
  static void SetUpTestSuite() { zor::test::loadTables(); }
};

TEST_P(CatalogueTest, LastColumnEndsAtTheRowSizeAndOneBeyondIsRefused) {
  const LayoutCase& c = GetParam();
  auto table = zor::framework::findTable(c.table);
  ASSERT_TRUE(table) << c.table;
  ASSERT_EQ(table->columns.size(), c.columns);
  EXPECT_EQ(table->rowSize, c.rowSize);
  const ColumnInfo& last = table->columns.back();
  EXPECT_STREQ(last.name, c.lastName);
  EXPECT_EQ(last.offset, c.offset);
  EXPECT_EQ(last.length, c.length);
  // The last column must close the row, leaving no bytes after it.
  EXPECT_EQ(last.offset + last.length, c.rowSize);
  EXPECT_EQ(table->columns[0].name, std::string("originnode"));

  // The request object itself: NumColumns, the index one past the end and
  // -1 leave the description untouched.
  zor::framework::RequestOptions options;
  options.table = c.table;
  // Opened as an event request so that a request object exists without sampling the table.
  const unsigned long handle = zor::framework::openEventRequest(options);
  ASSERT_NE(handle, 0u);
  // Each UseHandle here is paired with RES1_Drop before the request is closed.
  ctira* request = ctira::UseHandle(handle);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->NumColumns(), c.columns);
  // Sentinel values, so a refused call can be seen to leave every field as it was.
  ColumnInfo info{"untouched", 1, 2, 3};
  // c.outside equals the column count, one past the last valid index.
  EXPECT_EQ(request->GetColumnInfo(&info, c.outside), 0x21060007u);
  EXPECT_EQ(request->GetColumnInfo(&info, -1), 0x21060007u);
  EXPECT_STREQ(info.name, "untouched");
  EXPECT_EQ(info.offset, 1);
  ASSERT_EQ(request->GetColumnInfo(&info, c.lastIndex), 0u);
  EXPECT_STREQ(info.name, c.lastName);
  ASSERT_EQ(request->GetColumnInfo(&info, 0), 0u);
  EXPECT_STREQ(info.name, "originnode");
  // Column 0 of every table is the 128-byte originnode at offset 0.
  EXPECT_EQ(info.offset, 0);
  EXPECT_EQ(info.length, 128);
  EXPECT_EQ(info.type, 9);
  RES1_Drop(handle);
  zor::framework::closeEventRequest(handle);
}

// Each instance is named after its table, e.g.
// AllTables/CatalogueTest.LastColumnEndsAtTheRowSizeAndOneBeyondIsRefused/ZORPREV.
INSTANTIATE_TEST_SUITE_P(AllTables, CatalogueTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.table); });

TEST(CatalogueOddities, KeptAsTheLayoutsGiveThem) {
  using zor::tables::kTableList;
  using zor::tables::tableIndex;
  // Same-named columns differ in width: msg_id is 8 bytes in ZORPREV but 12 in ZORLOGANAL.
  EXPECT_EQ((zor_zorprev_data_t::column<"msg_id">().length), 8);
  EXPECT_EQ((zor_zorloganal_data_t::column<"msg_id">().length), 12);
  EXPECT_EQ((zor_zorloganal_data_t::column<"job_asid">().type), 12);
  EXPECT_EQ((zor_zorloganal_data_t::column<"job_asid">().length), 4);
  EXPECT_EQ((zor_zorservs_data_t::column<"lact_time">().type), 12);
  // In both tables node_name follows the 128-byte originnode directly.
  EXPECT_EQ((zor_zorgcaf_data_t::column<"node_name">().offset), 128);
  EXPECT_EQ((zor_zorgccyc_data_t::column<"node_name">().offset), 128);
  EXPECT_EQ((zor_zorrequest_data_t::column<"c61">().offset), 1024);
  // ZORPREV carries no server_nam column.
  for (const auto& column : kTableList[tableIndex("zorprev")].columns)
    EXPECT_STRNE(column.name, "server_nam");
  // Of the three tables checked, only these two have the event-push flag set.
  EXPECT_TRUE(kTableList[tableIndex("zorprev")].eventPush);
  EXPECT_TRUE(kTableList[tableIndex("zorloganal")].eventPush);
  EXPECT_FALSE(kTableList[tableIndex("zorservlt")].eventPush);
  EXPECT_EQ(kTableList[tableIndex("zorqzmsv")].step, 20u);
  EXPECT_EQ(kTableList[tableIndex("zorejb")].step, 10u);
  EXPECT_STREQ(zor_zorqzmqm_table, "ZORQZMQM");
  EXPECT_STREQ(zor_zorapp_application, "ZOR");
}

TEST(CatalogueOddities, TablesRegisterInLoadOrder) {
  zor::test::loadTables();
  const auto tables = zor::framework::tables();
  ASSERT_EQ(tables.size(), 29u);
  EXPECT_EQ(tables.front().name, "ZORAPP");
  // Index 16 follows loadTables' order: ZORAPP is 0, so ZORPREV, the seventeenth initialiser, sits
  // at 16.
  EXPECT_EQ(tables[16].name, "ZORPREV");
  EXPECT_EQ(tables.back().name, "ZORQZMQM");
}

}  // namespace
