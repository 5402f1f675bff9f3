// The names by which the agent, its loader and the table agents reach each of
// the 29 tables: one line of the family per name.
#pragma once

#include <atomic>

#include "tables/generated/TableFamily.h"

// For key t and table name NAME, declares the row, request base and manager aliases. It also
// declares the application and table texts, an ident string, and the init function defined in
// Tables.cpp. The static_manager name is a reference bound to the manager's own staticManager
// atomic, so a load through it sees the pointer that initTable stored. The table text comes from
// NAME as written and is not checked against the catalogue.
#define ZOR_TABLE_NAMES(t, NAME)                                                           \
  using zor_##t##_data_t = zor::tables::Row<zor::tables::tableIndex(#t)>;                  \
  using zor_##t##_base = zor::tables::Base<zor::tables::tableIndex(#t)>;                   \
  using zor_##t##_manager = zor::tables::Manager<zor::tables::tableIndex(#t)>;             \
  inline constexpr const char* zor_##t##_application = zor::tables::kApplication;          \
  inline constexpr const char* zor_##t##_table = #NAME;                                     \
  inline constexpr const char* zor_##t##_ident = "@(#)IRA ZOR " #NAME " 0100 2026/01/01 00:00:00"; \
  inline std::atomic<zor_##t##_manager*>& zor_##t##_static_manager = zor_##t##_manager::staticManager; \
  unsigned long zor_##t##_init();

// The order carries no meaning, because every alias finds its index by key: zor_zorprev_base is
// Base<tableIndex("zorprev")>, which Tables.cpp instantiates as Base<0>.
ZOR_TABLE_NAMES(zorprev, ZORPREV)
ZOR_TABLE_NAMES(zorapsst, ZORAPSST)
ZOR_TABLE_NAMES(zorloganal, ZORLOGANAL)
ZOR_TABLE_NAMES(zorapsrv, ZORAPSRV)
ZOR_TABLE_NAMES(zorcontnr, ZORCONTNR)
ZOR_TABLE_NAMES(zorejb, ZOREJB)
ZOR_TABLE_NAMES(zorcntrop, ZORCNTROP)
ZOR_TABLE_NAMES(zordbconp, ZORDBCONP)
ZOR_TABLE_NAMES(zorapp, ZORAPP)
ZOR_TABLE_NAMES(zorservlt, ZORSERVLT)
ZOR_TABLE_NAMES(zortrans, ZORTRANS)
ZOR_TABLE_NAMES(zorcache, ZORCACHE)
ZOR_TABLE_NAMES(zorcacht, ZORCACHT)
ZOR_TABLE_NAMES(zorj2c, ZORJ2C)
ZOR_TABLE_NAMES(zorservs, ZORSERVS)
ZOR_TABLE_NAMES(zorthrdp, ZORTHRDP)
ZOR_TABLE_NAMES(zorwlmcl, ZORWLMCL)
ZOR_TABLE_NAMES(zorwlmsr, ZORWLMSR)
ZOR_TABLE_NAMES(zorgcact, ZORGCACT)
ZOR_TABLE_NAMES(zorgcaf, ZORGCAF)
ZOR_TABLE_NAMES(zorgccyc, ZORGCCYC)
ZOR_TABLE_NAMES(zorrequest, ZORREQUEST)
ZOR_TABLE_NAMES(zorreqsel, ZORREQSEL)
ZOR_TABLE_NAMES(zordatas, ZORDATAS)
ZOR_TABLE_NAMES(zorjmssum, ZORJMSSUM)
ZOR_TABLE_NAMES(zorreqhis, ZORREQHIS)
ZOR_TABLE_NAMES(zorqzmsv, ZORQZMSV)
ZOR_TABLE_NAMES(zorqzmip, ZORQZMIP)
ZOR_TABLE_NAMES(zorqzmqm, ZORQZMQM)

#undef ZOR_TABLE_NAMES
