/*
 * Defines the trace unit shared by the generated table code, checks at compile time that every
 * entry in the table list fits the layout the family templates read, and defines each table's init
 * entry point. The checks run through one static_assert over allCatalogues, which instantiates
 * CatalogueChecks for indices 0 to kTableCount-1, so a bad catalogue entry stops the build. Each
 * zor_<key>_init forwards to initTable for its table's index. The explicit Base instantiations at
 * the end emit every table's out-of-line request members in this file.
 */
#include "tables/generated/Tables.h"

#include <utility>

namespace zor::tables {

// A function-local static, built on the first call with the language's thread-safe initialisation,
// so any thread may trace first.
RAS1_Unit& traceUnit() {
  static RAS1_Unit unit{"ZORCTBLS"};
  return unit;
}

namespace {

// Equal only when both texts end together: "origin" against "originnode" stops with a zero byte
// facing 'n' and answers false.
constexpr bool sameText(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// Lowers A to Z in the name and compares byte by byte, then requires the key to end with the name:
// "ZORPREV" fits "zorprev", but "zorprevx" fails on the trailing 'x'.
constexpr bool keyIsLowerName(const TableDef& t) {
  const char* n = t.name;
  const char* k = t.key;
  for (; *n; ++n, ++k)
    if (*k != ((*n >= 'A' && *n <= 'Z') ? *n - 'A' + 'a' : *n)) return false;
  return *k == 0;
}

// The family treats column 0 as this 128-byte text field at the start of every row.
constexpr bool firstIsOriginnode(const TableDef& t) {
  const ColumnDef& c = t.columns[0];
  return sameText(c.name, "originnode") && c.type == kColumnText && c.length == 128 && c.offset == 0;
}

// Requires the columns to be packed with no gaps, in order, and to end exactly at the row size.
// For example, originnode covers 0 to 128, so a 4-byte integer after it must sit at 128 and the
// next column at 132. Row<I> relies on this, since its byte array is only the columns back to
// back.
constexpr bool offsetsFollowLengths(const TableDef& t) {
  std::size_t end = 0;
  for (const ColumnDef& c : t.columns) {
    if (c.offset != end) return false;
    end += c.length;
  }
  return end == t.rowBytes;
}

// PrintSelf and ColumnIsException treat every non-integer column as text, so only these three
// kinds are allowed.
constexpr bool typesKnown(const TableDef& t) {
  for (const ColumnDef& c : t.columns)
    if (c.type != kColumnInteger && c.type != kColumnText && c.type != kColumnTextAlt) return false;
  return true;
}

// Row::integer and setInteger copy exactly four bytes, so every integer column must be that long.
// Row is 4-aligned, so a 4-aligned offset keeps each field aligned in every row.
constexpr bool integersAligned(const TableDef& t) {
  for (const ColumnDef& c : t.columns)
    if (c.type == kColumnInteger && (c.length != 4 || c.offset % 4 != 0)) return false;
  return true;
}

// A name longer than kMaxColumnName would be cut short by upperNames, and ColumnIsException would
// then match the cut form. Names without upper-case letters stay distinct after upper-casing, so
// uniqueness here also holds for the upper-case copies. It also lets columnIndex resolve each name
// to one column.
constexpr bool namesLowerShortUnique(const TableDef& t) {
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    std::size_t n = 0;
    for (const char* p = t.columns[i].name; *p; ++p, ++n)
      if (*p >= 'A' && *p <= 'Z') return false;
    if (n == 0 || n > kMaxColumnName) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (sameText(t.columns[i].name, t.columns[j].name)) return false;
  }
  return true;
}

// Each bool adds 0 or 1 to the count.
constexpr int integerCount(const TableDef& t) {
  int n = 0;
  for (const ColumnDef& c : t.columns) n += c.type == kColumnInteger;
  return n;
}

// The static_asserts fire only when the class is instantiated, which happens when allCatalogues
// reads ok.
template <std::size_t I>
struct CatalogueChecks {
  static constexpr const TableDef& t = kTableList[I];
  // The header loops use columnCount, while the checks here walk columns.size(), so the two must
  // agree.
  static_assert(t.columns.size() == t.columnCount, "column count differs from the table list");
  static_assert(keyIsLowerName(t), "key is not the lower-case table name");
  static_assert(firstIsOriginnode(t), "column 0 is not originnode, type 9, 128 bytes at 0");
  static_assert(offsetsFollowLengths(t), "offsets do not follow the lengths up to the row size");
  static_assert(typesKnown(t), "a column type is not 3, 9 or 12");
  static_assert(integersAligned(t), "an integer column is not 4 bytes at a 4-aligned offset");
  static_assert(namesLowerShortUnique(t), "a column name is not lower case, short and unique");
  static_assert(integerCount(t) == t.integerColumns, "integer column count differs");
  // Row is alignas(4) and its size must be a multiple of its alignment. This check therefore also
  // forces rowBytes to be a multiple of 4; a row size of 130 would be padded to 132 and fail here.
  static_assert(sizeof(Row<I>) == t.rowBytes, "the row record is not exactly the row size");
  static_assert(alignof(Row<I>) == 4, "the row record is not 4-aligned");
  static constexpr bool ok = true;
};

// The fold names CatalogueChecks<I>::ok for every index, which instantiates every table's checks.
template <std::size_t... I>
constexpr bool allCatalogues(std::index_sequence<I...>) {
  return (CatalogueChecks<I>::ok && ...);
}
// Pins the list at 29 entries, the number of init functions and Base instantiations below.
static_assert(kTableCount == 29);
static_assert(allCatalogues(std::make_index_sequence<kTableCount>{}));

}  // namespace

}  // namespace zor::tables

// tableIndex is used as a template argument, so the key is resolved to an index during
// compilation. keyIsLowerName ties each key to its table's name.
unsigned long zor_zorprev_init() { return zor::tables::initTable<zor::tables::tableIndex("zorprev")>(); }
unsigned long zor_zorapsst_init() { return zor::tables::initTable<zor::tables::tableIndex("zorapsst")>(); }
unsigned long zor_zorloganal_init() { return zor::tables::initTable<zor::tables::tableIndex("zorloganal")>(); }
unsigned long zor_zorapsrv_init() { return zor::tables::initTable<zor::tables::tableIndex("zorapsrv")>(); }
unsigned long zor_zorcontnr_init() { return zor::tables::initTable<zor::tables::tableIndex("zorcontnr")>(); }
unsigned long zor_zorejb_init() { return zor::tables::initTable<zor::tables::tableIndex("zorejb")>(); }
unsigned long zor_zorcntrop_init() { return zor::tables::initTable<zor::tables::tableIndex("zorcntrop")>(); }
unsigned long zor_zordbconp_init() { return zor::tables::initTable<zor::tables::tableIndex("zordbconp")>(); }
unsigned long zor_zorapp_init() { return zor::tables::initTable<zor::tables::tableIndex("zorapp")>(); }
unsigned long zor_zorservlt_init() { return zor::tables::initTable<zor::tables::tableIndex("zorservlt")>(); }
unsigned long zor_zortrans_init() { return zor::tables::initTable<zor::tables::tableIndex("zortrans")>(); }
unsigned long zor_zorcache_init() { return zor::tables::initTable<zor::tables::tableIndex("zorcache")>(); }
unsigned long zor_zorcacht_init() { return zor::tables::initTable<zor::tables::tableIndex("zorcacht")>(); }
unsigned long zor_zorj2c_init() { return zor::tables::initTable<zor::tables::tableIndex("zorj2c")>(); }
unsigned long zor_zorservs_init() { return zor::tables::initTable<zor::tables::tableIndex("zorservs")>(); }
unsigned long zor_zorthrdp_init() { return zor::tables::initTable<zor::tables::tableIndex("zorthrdp")>(); }
unsigned long zor_zorwlmcl_init() { return zor::tables::initTable<zor::tables::tableIndex("zorwlmcl")>(); }
unsigned long zor_zorwlmsr_init() { return zor::tables::initTable<zor::tables::tableIndex("zorwlmsr")>(); }
unsigned long zor_zorgcact_init() { return zor::tables::initTable<zor::tables::tableIndex("zorgcact")>(); }
unsigned long zor_zorgcaf_init() { return zor::tables::initTable<zor::tables::tableIndex("zorgcaf")>(); }
unsigned long zor_zorgccyc_init() { return zor::tables::initTable<zor::tables::tableIndex("zorgccyc")>(); }
unsigned long zor_zorrequest_init() { return zor::tables::initTable<zor::tables::tableIndex("zorrequest")>(); }
unsigned long zor_zorreqsel_init() { return zor::tables::initTable<zor::tables::tableIndex("zorreqsel")>(); }
unsigned long zor_zordatas_init() { return zor::tables::initTable<zor::tables::tableIndex("zordatas")>(); }
unsigned long zor_zorjmssum_init() { return zor::tables::initTable<zor::tables::tableIndex("zorjmssum")>(); }
unsigned long zor_zorreqhis_init() { return zor::tables::initTable<zor::tables::tableIndex("zorreqhis")>(); }
unsigned long zor_zorqzmsv_init() { return zor::tables::initTable<zor::tables::tableIndex("zorqzmsv")>(); }
unsigned long zor_zorqzmip_init() { return zor::tables::initTable<zor::tables::tableIndex("zorqzmip")>(); }
unsigned long zor_zorqzmqm_init() { return zor::tables::initTable<zor::tables::tableIndex("zorqzmqm")>(); }

// Explicit instantiation emits PrintSelf, GetColumnInfo, ColumnIsException and AddData for each
// table here, so files that use only the aliases still link.
template class zor::tables::Base<0>;  // ZORPREV
template class zor::tables::Base<1>;  // ZORAPSST
template class zor::tables::Base<2>;  // ZORLOGANAL
template class zor::tables::Base<3>;  // ZORAPSRV
template class zor::tables::Base<4>;  // ZORCONTNR
template class zor::tables::Base<5>;  // ZOREJB
template class zor::tables::Base<6>;  // ZORCNTROP
template class zor::tables::Base<7>;  // ZORDBCONP
template class zor::tables::Base<8>;  // ZORAPP
template class zor::tables::Base<9>;  // ZORSERVLT
template class zor::tables::Base<10>;  // ZORTRANS
template class zor::tables::Base<11>;  // ZORCACHE
template class zor::tables::Base<12>;  // ZORCACHT
template class zor::tables::Base<13>;  // ZORJ2C
template class zor::tables::Base<14>;  // ZORSERVS
template class zor::tables::Base<15>;  // ZORTHRDP
template class zor::tables::Base<16>;  // ZORWLMCL
template class zor::tables::Base<17>;  // ZORWLMSR
template class zor::tables::Base<18>;  // ZORGCACT
template class zor::tables::Base<19>;  // ZORGCAF
template class zor::tables::Base<20>;  // ZORGCCYC
template class zor::tables::Base<21>;  // ZORREQUEST
template class zor::tables::Base<22>;  // ZORREQSEL
template class zor::tables::Base<23>;  // ZORDATAS
template class zor::tables::Base<24>;  // ZORJMSSUM
template class zor::tables::Base<25>;  // ZORREQHIS
template class zor::tables::Base<26>;  // ZORQZMSV
template class zor::tables::Base<27>;  // ZORQZMIP
template class zor::tables::Base<28>;  // ZORQZMQM
