// Formatting an agent message: ZORA0072E's pattern with three parameters of
// about 20 bytes, against the placeholder chain that stops at the ceiling.
// Aim: the chain returns status 15 within 20x the time of the normal case.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "runtime/FormatMessage.h"
#include "runtime/MsgTable.h"

namespace {

std::u16string u16(const std::string& utf8) {
  std::u16string out(utf8.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                static_cast<int32_t>(utf8.size()), &error);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

void BM_FormatMessage(benchmark::State& state) {
  const bool chain = state.range(0) == 1;
  const std::u16string pattern = u16(zorenu[72]);
  std::vector<std::u16string> texts;
  if (chain) {
    // p0 = 170 x "{1}", p1 = 170 x "{2}", ...
    for (int k = 1; k <= 10; ++k) {
      std::string p;
      for (int i = 0; i < 170; ++i) p.append("{").append(std::to_string(k % 10)).append("}");
      texts.push_back(u16(p));
    }
  } else {
    texts = {u16("StartAppServer name1"), u16("server1.example.com"), u16("script not found rc=2")};
  }
  ZORMessageParms parms{};
  for (std::size_t k = 0; k < texts.size(); ++k) parms[k] = texts[k].c_str();

  UChar result[ZORMessageTextUnits];
  UErrorCode expected = chain ? U_BUFFER_OVERFLOW_ERROR : U_ZERO_ERROR;
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    const int length = ZOR2_FormatMessage("en_US", pattern.data(), static_cast<int>(pattern.size()),
                                          result, ZORMessageTextUnits, &status, parms);
    benchmark::DoNotOptimize(length);
    if (status != expected) state.SkipWithError("unexpected status");
  }
  state.SetLabel(chain ? "placeholder chain" : "ZORA0072E, three parameters");
}

}  // namespace

BENCHMARK(BM_FormatMessage)->Arg(0)->Arg(1);
