// Cutting a text column to its width, as the table agents do for every string
// column of every row: build a handler from the text, then cut. A 300-byte
// text to 256 bytes, on ASCII, 2-byte and 3-byte text, keeping the head
// (direction 1) or the tail (direction 0). The floor is copying the 256-byte
// prefix into a std::string.
#include <benchmark/benchmark.h>

#include <string>

#include "runtime/UTF8Handler.h"

namespace {

constexpr std::size_t kTextBytes = 300;
constexpr std::size_t kColumnBytes = 256;

std::string makeText(int bytesPerChar) {
  const std::string unit = bytesPerChar == 1 ? "a" : bytesPerChar == 2 ? "\xC3\xA9" : "\xE2\x82\xAC";
  std::string text;
  while (text.size() < kTextBytes) text += unit;
  return text;
}

void BM_SafelyTruncate(benchmark::State& state) {
  const int bytesPerChar = static_cast<int>(state.range(0));
  const auto direction = static_cast<ZORUTF8Handler::truncateDirection>(state.range(1));
  const std::string text = makeText(bytesPerChar);
  for (auto _ : state) {
    ZORUTF8Handler handler(text);
    std::string cut = handler.safelyTruncate(kColumnBytes, direction);
    benchmark::DoNotOptimize(cut.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(bytesPerChar) + "-byte, direction " + std::to_string(state.range(1)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SafelyTruncate)->ArgNames({"bytes", "dir"})->ArgsProduct({{1, 2, 3}, {1, 0}});

void BM_CopyPrefixFloor(benchmark::State& state) {
  const std::string text = makeText(1);
  for (auto _ : state) {
    std::string cut(text.data(), kColumnBytes);
    benchmark::DoNotOptimize(cut.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyPrefixFloor);

}  // namespace
