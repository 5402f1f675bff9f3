// What the table tests share: the tables loaded as the agent's loader loads
// them, and row helpers.
#pragma once

#include <cstring>
#include <string>

#include "platform/Framework.h"
#include "tables/generated/Tables.h"

namespace zor::test {

// The 29 initialisers in the agent loader's order. Loading twice builds
// nothing more: managers live for the process.
inline unsigned long loadTables() {
  zor_zorapp_init();
  zor_zorapsrv_init();
  zor_zorapsst_init();
  zor_zorloganal_init();
  zor_zorcache_init();
  zor_zorcacht_init();
  zor_zorcontnr_init();
  zor_zordatas_init();
  zor_zordbconp_init();
  zor_zorcntrop_init();
  zor_zorejb_init();
  zor_zorgcact_init();
  zor_zorgcaf_init();
  zor_zorgccyc_init();
  zor_zorj2c_init();
  zor_zorjmssum_init();
  zor_zorprev_init();
  zor_zorrequest_init();
  zor_zorservlt_init();
  zor_zorservs_init();
  zor_zorthrdp_init();
  zor_zortrans_init();
  zor_zorreqsel_init();
  zor_zorwlmcl_init();
  zor_zorwlmsr_init();
  zor_zorreqhis_init();
  zor_zorqzmsv_init();
  zor_zorqzmip_init();
  zor_zorqzmqm_init();
  return 0;
}

// Blank-pads text into a field of exactly `length` bytes, as sampled tables do.
inline void putBlank(char* field, std::size_t length, const std::string& text) {
  std::memset(field, ' ', length);
  std::memcpy(field, text.data(), std::min(length, text.size()));
}

// Zero-pads, as the event tables do.
inline void putZero(char* field, std::size_t length, const std::string& text) {
  std::memset(field, 0, length);
  std::memcpy(field, text.data(), std::min(length, text.size()));
}

// A request on a table outside the framework, for tests of the family alone.
template <class Base>
class BareRequest : public Base {
 public:
  using Base::Base;
  void TakeSample() override {}
};

}  // namespace zor::test
