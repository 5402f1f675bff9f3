// Any predicates (column, operator, value type, signed length, bytes) read
// with the servlet table's filter and keyword tables.
//
// Input: records of [column selector][operator][type selector][length: 2
// bytes, signed][up to 255 value bytes, count in the next byte].
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "platform/Ctira.h"
#include "runtime/Lock.h"
#include "tables/agents/TableAgents.h"

namespace {

// A ctira that reports no columns: NumColumns is 0 and GetColumnInfo answers
// kColumnIndexOutOfRange for any index, while sampling and printing do nothing, so the run
// exercises the filter readers.
class Request : public ctira {
 public:
  Request(RequestDetail* detail, ContextInfo* context) : ctira(detail, context, nullptr) {}
  void PrintSelf() override {}
  void TakeSample() override {}
  unsigned long NumColumns() override { return 0; }
  unsigned long GetColumnInfo(ColumnInfo*, int) override { return kColumnIndexOutOfRange; }
  unsigned long ColumnIsException(char*, char*, _IntfOper, char*) override { return 0; }
};

// Selector bytes pick by remainder: a column byte of 13 gives 13 % 10 = 3, "APPL_NAME"; a type
// byte of 7 gives 7 % 5 = 2, type 496.
constexpr const char* kColumns[] = {"ORIGINNODE", "SERVER_NAM", "VHOST_NAME", "APPL_NAME", "SVLT_NAME",
                                    "JSPP_NAME",  "SVLT_TYPE",  "PARMA",      "parma",     "OTHER"};
constexpr unsigned kTypes[] = {452, 460, 496, 0, 12345};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // ZORLock::init runs once per process through the static's initializer, before the first table
  // is touched.
  static const bool ready = (ZORLock::init(), true);
  (void)ready;
  RequestDetail detail;
  detail.kind = kRequestKindWithPredicates;
  std::size_t at = 0;
  // A record needs its 6 header bytes, so a trailing 1 to 5 bytes is dropped; predicates stop at
  // 64.
  while (at + 6 <= size && detail.predicates.size() < 64) {
    ctira_TermSpec term;
    term.column = kColumns[data[at] % std::size(kColumns)];
    term.op = static_cast<_IntfOper>(data[at + 1] % 6);
    term.type = kTypes[data[at + 2] % std::size(kTypes)];
    std::int16_t length;
    // memcpy reads the two length bytes in host order without an aligned load, so the length may
    // come out negative.
    std::memcpy(&length, data + at + 3, sizeof length);
    term.length = length;
    const std::size_t count = data[at + 5];
    at += 6;
    // The value is cut to what is left: a count of 200 with 50 bytes remaining takes 50 and ends
    // the input.
    const std::size_t take = count < size - at ? count : size - at;
    term.value.assign(reinterpret_cast<const char*>(data + at), take);
    at += take;
    detail.predicates.push_back(std::move(term));
  }
  ContextInfo context;
  Request request(&detail, &context);
  std::vector<std::string> values(zorServletFilterCount());
  std::vector<ZORAgent::_FilterTableDef> defs;
  // Each def points into values, which is not resized after this loop, so the pointers stay valid
  // through every later call.
  for (std::size_t i = 0; i < values.size(); ++i) defs.push_back({&values[i], zorServletFilterColumns()[i]});
  ZORAgentFrameworkComponentTraceEntry entry("ZORSERVLT");
  ZORAgent::ExtendedFilter* made = nullptr;
  ZORAgent::extractFilterInfo(request, defs.data(), static_cast<int>(defs.size()), 1, &entry,
                              zorServletKeywords(), &made);
  delete made;
  // Every predicate also straight into the PARMA reader.
  request.ResetFilterIndex();
  // info starts null and each GetFilterInfo call refills it; every filter made from it is deleted
  // at once.
  FLT1_FILTERINFO* info = nullptr;
  while (request.GetFilterInfo(&info) == 0) delete ZORAgent::createExtendedFilterFromParmA(info, zorServletKeywords());
  (void)ZORAgent::getTruncatedString(reinterpret_cast<const char*>(values[4].c_str()), static_cast<unsigned>(size % 16),
                                     size % 2 ? ZORAgent::TruncateFront : ZORAgent::TruncateEnd);
  return 0;
}
