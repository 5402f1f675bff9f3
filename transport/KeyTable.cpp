// Compile-time checks that the key listing was transcribed whole: the number of
// ids per kind and a few rows whose values are easy to get wrong.
#include "transport/KeyTable.h"

namespace {

constexpr int listedOfKind(int kind) {
  int n = 0;
  for (int id = 0; id < ZORNumKeyIds; ++id)
    if (zor_keytable::Table.listed[id] && zor_keytable::Table.entries[id].kind == kind) ++n;
  return n;
}

constexpr int listedTotal() {
  int n = 0;
  for (bool listed : zor_keytable::Table.listed) n += listed ? 1 : 0;
  return n;
}

constexpr bool sameEntry(int key, ZORKeyTableEntry want) {
  const ZORKeyTableEntry& e = zorKeyTableEntry(key);
  return e.kind == want.kind && e.scale == want.scale && e.baseKey == want.baseKey;
}

static_assert(zor_keytable::Table.repeats == 0, "an id is listed in two groups");
static_assert(listedTotal() == 706);
static_assert(listedOfKind(0) == 199);
static_assert(listedOfKind(1) == 114);
static_assert(listedOfKind(2) == 161);
static_assert(listedOfKind(3) == 85);
static_assert(listedOfKind(4) == 47);
static_assert(listedOfKind(5) == 43);
static_assert(listedOfKind(6) == 41);
static_assert(listedOfKind(7) == 12);
static_assert(listedOfKind(8) == 4);

static_assert(sameEntry(373, {2, 3, 0}) && sameEntry(374, {2, 3, 0}));
static_assert(sameEntry(704, {4, 0, 703}));
static_assert(sameEntry(754, {4, 1, 753}));
static_assert(sameEntry(1222, {0, 2, 0}));
static_assert(sameEntry(1316, {0, 0, 0}) && sameEntry(1370, {0, 0, 0}));

}  // namespace
