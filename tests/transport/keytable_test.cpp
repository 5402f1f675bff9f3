/*
 * Checks the static key table and the sample type lookups. zorKeyTableEntry maps a key id to an
 * entry of kind, scale and base key, and gives an all-zero entry for any key below 0 or at or
 * above ZORNumKeyIds. Every entry of kind 4 with a nonzero base key must point at a listed key
 * whose kind is not 1. zorSampleTypeInEnglish and zorDataSource map a sample type to a display
 * name and a data source number, and types such as 0, -5 and 997 give Unknown and source 7.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "transport/KeyTable.h"
#include "transport/SampleTypes.h"

namespace {

struct KeyRow {
  int key;
  ZORKeyTableEntry want;
};

// Rows at the edges of ranges and groups, where a slip in the listing shows.
TEST(KeyTable, RowsAcrossGroups) {
  // Each row pairs a key with the kind, scale and base key its entry must hold.
  const KeyRow rows[] = {
      {0, {0, 0, 0}},      {1, {0, 0, 0}},      {5, {1, 0, 0}},       {11, {1, 0, 0}},
      {20, {0, 0, 0}},     {21, {0, 0, 0}},     {59, {0, 3, 0}},      {65, {2, 3, 0}},
      {128, {6, 3, 0}},    {305, {4, 3, 314}},  {311, {4, 3, 310}},   {372, {2, 0, 0}},
      {373, {2, 3, 0}},    {374, {2, 3, 0}},    {375, {5, 3, 0}},     {381, {5, 3, 0}},
      {704, {4, 0, 703}},  {705, {7, 0, 0}},    {732, {4, 0, 703}},   {743, {4, 3, 704}},
      {754, {4, 1, 753}},  {760, {4, 3, 754}},  {1103, {8, 0, 0}},    {1175, {4, 0, 0}},
      {1185, {4, 3, 314}}, {1222, {0, 2, 0}},   {1240, {6, 0, 0}},    {1316, {0, 0, 0}},
      {1370, {0, 0, 0}},   {1450, {2, 3, 0}},   {1481, {2, 3, 0}},    {1482, {0, 0, 0}},
      {1490, {0, 0, 0}},
  };
  for (const auto& r : rows) {
    const ZORKeyTableEntry& e = zorKeyTableEntry(r.key);
    EXPECT_EQ(e.kind, r.want.kind) << "key " << r.key;
    EXPECT_EQ(e.scale, r.want.scale) << "key " << r.key;
    EXPECT_EQ(e.baseKey, r.want.baseKey) << "key " << r.key;
  }
}

// A wire key of 2^31 or more arrives as a negative int; it must not index the
// table.
TEST(KeyTable, KeysOutsideTheTableReadAsZero) {
  // ZORNumKeyIds is the first id past the table, the same bound at which the scan below stops.
  for (int key : {-1, INT_MIN, ZORNumKeyIds, INT_MAX}) {
    const ZORKeyTableEntry& e = zorKeyTableEntry(key);
    EXPECT_EQ(e.kind, 0) << key;
    EXPECT_EQ(e.scale, 0) << key;
    EXPECT_EQ(e.baseKey, 0) << key;
  }
}

TEST(KeyTable, EveryPercentageNamesAListedBase) {
  for (int key = 0; key < ZORNumKeyIds; ++key) {
    const ZORKeyTableEntry& e = zorKeyTableEntry(key);
    if (e.kind != 4 || e.baseKey == 0) continue;
    // listed is indexed by the base key cast to size_t, and the base key's own entry must not be
    // of kind 1.
    EXPECT_TRUE(zor_keytable::Table.listed[static_cast<std::size_t>(e.baseKey)]) << key;
    EXPECT_NE(zorKeyTableEntry(e.baseKey).kind, 1) << key;
  }
}

TEST(SampleTypes, DisplayNames) {
  const std::pair<int, std::string> rows[] = {
      {1, "Application Server"},
      {16, "ProductEvent"},
      {36, "Workload Exceptionl"},
      {55, "HXS Environment Variables"},
      {59, "Unknown"},
      {60, "Unknown"},
      {62, "Unknown"},
      {80, "Quaystead Mail Queues"},
      {997, "Unknown"},
      {998, "End of samples"},
      {0, "Unknown"},
      {-1, "Unknown"},
      {INT_MAX, "Unknown"},
  };
  for (const auto& [type, name] : rows) EXPECT_EQ(zorSampleTypeInEnglish(type), name) << type;
}

// The scan from -10 to 2000 covers 998 and the types above 80, and exactly 61 types have a name
// other than Unknown.
TEST(SampleTypes, SixtyOneNamedTypes) {
  int named = 0;
  for (int type = -10; type <= 2000; ++type)
    if (std::string(zorSampleTypeInEnglish(type)) != "Unknown") ++named;
  EXPECT_EQ(named, 61);
}

TEST(SampleTypes, DataSources) {
  const std::pair<int, int> rows[] = {
      {1, 0},  {9, 0},  {67, 0},  {75, 0}, {76, 2}, {77, 0}, {80, 0},  {81, 7},
      {10, 1}, {13, 1}, {17, 1},  {18, 1}, {37, 1}, {16, 7}, {19, 7},  {30, 7},
      {31, 2}, {36, 2}, {38, 7},  {39, 2}, {47, 2}, {48, 7}, {55, 2},  {59, 7},
      {62, 2}, {66, 2}, {15, 3},  {14, 6}, {53, 6}, {54, 6}, {0, 7},   {-5, 7},
      {998, 7}, {997, 7},
  };
  // Listed types map to sources 0, 1, 2, 3, 6 or 7, and unlisted ones such as 0, -5 and 997, like
  // 998, give 7.
  for (const auto& [type, source] : rows) EXPECT_EQ(zorDataSource(type), source) << type;
}

}  // namespace
