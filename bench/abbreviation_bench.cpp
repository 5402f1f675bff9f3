// Abbreviation expansion on a thread with its record, as the server's
// collection threads run it: a cache hit, a miss that finds the entry among
// 10,000, and the expansion of the five strings of a sample. The reference
// is what any lookup must do: a shared take and release of a ZORLock and a
// copy of the result. Aim: a hit within 1.5x the reference, a miss within 2x
// a hit.
//
// A collector chooses the abbreviations: BM_AbbreviationFlood defines and
// looks up 2^14 abbreviations built to share one value of the standard
// string hash, against BM_AbbreviationRandomKeys, as many of the same length
// from random bytes. Aim: the flood within 3x the random keys. The hash on
// its own, keyed against the standard one, on ordinary "#n" abbreviations:
// aim within 1.3x.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/AgentEnvironment.h"
#include "runtime/GuardedOperation.h"
#include "runtime/Lock.h"
#include "tests/transport/CollidingAbbreviations.h"
#include "tests/transport/TestRecords.h"
#include "transport/KeyedHash.h"
#include "transport/StringAbbreviationSample.h"
#include "transport/StringAbbreviationTable.h"

namespace {

RAS1_Unit benchUnit{"ZORCBNCH"};

constexpr int Entries = 10000;
const std::string FullString = "/opt/server/profiles/node01/logs/server1";

void Environment() {
  static ZORAgentEnvironment* env = [] {
    ZORLock::init();
    return new ZORAgentEnvironment();
  }();
  benchmark::DoNotOptimize(env);
}

template <class Loop>
void WithRecord(Loop&& loop) {
  Environment();
  ZORGuardedOperation::run(benchUnit, "AbbreviationBench::loop", loop);
}

std::string abbreviationOf(int n) { return std::string("#").append(std::to_string(n)); }

void fill(ZORStringAbbreviationTable& table) {
  for (int n = 0; n < Entries; ++n) {
    ZORStringAbbreviationSample sample;
    sample.saveStringData(ZORStringAbbreviationSample::AbbreviationKey, abbreviationOf(n).c_str());
    sample.saveStringData(ZORStringAbbreviationSample::FullStringKey, (FullString + std::to_string(n)).c_str());
    table.createAbbreviation(sample);
  }
}

void BM_SharedLockAndCopy(benchmark::State& state) {
  WithRecord([&] {
    ZORLock lock(nullptr);
    for (auto _ : state) {
      lock.get(ZORLock::Shared);
      std::optional<std::string> copy(FullString);
      lock.release(ZORLock::Shared);
      benchmark::DoNotOptimize(copy);
    }
  });
}
BENCHMARK(BM_SharedLockAndCopy);

void BM_AbbreviationHit(benchmark::State& state) {
  WithRecord([&] {
    ZORStringAbbreviationTable table(ZORStringAbbreviationTable::kServerTableBuckets);
    fill(table);
    const std::string wanted = abbreviationOf(4242);
    for (auto _ : state) benchmark::DoNotOptimize(table.getFullStringForAbbreviation(wanted.c_str()));
  });
}
BENCHMARK(BM_AbbreviationHit);

// Every lookup asks for another abbreviation than the one before.
void BM_AbbreviationMiss10k(benchmark::State& state) {
  WithRecord([&] {
    ZORStringAbbreviationTable table(ZORStringAbbreviationTable::kServerTableBuckets);
    fill(table);
    std::vector<std::string> wanted;
    for (int n = 0; n < Entries; ++n) wanted.push_back(abbreviationOf((n * 7919) % Entries));
    std::size_t next = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(table.getFullStringForAbbreviation(wanted[next].c_str()));
      if (++next == wanted.size()) next = 0;
    }
  });
}
BENCHMARK(BM_AbbreviationMiss10k);

// Defines every key, then looks every one up, in a fresh server table.
void DefineAndLookUp(benchmark::State& state, const std::vector<std::string>& keys) {
  WithRecord([&] {
    for (auto _ : state) {
      ZORStringAbbreviationTable table(ZORStringAbbreviationTable::kServerTableBuckets);
      for (const std::string& key : keys) {
        ZORStringAbbreviationSample sample;
        sample.saveStringData(ZORStringAbbreviationSample::AbbreviationKey, key.c_str());
        sample.saveStringData(ZORStringAbbreviationSample::FullStringKey, "/servlet/main");
        table.createAbbreviation(sample);
      }
      for (const std::string& key : keys) benchmark::DoNotOptimize(table.getFullStringForAbbreviation(key.c_str()));
    }
  });
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}

constexpr int FloodChunks = 14;  // 2^14 abbreviations of 232 bytes

void BM_AbbreviationFlood(benchmark::State& state) {
  static const std::vector<std::string> family = zortest::collidingAbbreviations(FloodChunks);
  DefineAndLookUp(state, family);
}
BENCHMARK(BM_AbbreviationFlood)->Unit(benchmark::kMillisecond);

void BM_AbbreviationRandomKeys(benchmark::State& state) {
  static const std::vector<std::string> keys = zortest::randomAbbreviations(FloodChunks);
  DefineAndLookUp(state, keys);
}
BENCHMARK(BM_AbbreviationRandomKeys)->Unit(benchmark::kMillisecond);

std::vector<std::string> OrdinaryKeys() {
  std::vector<std::string> keys;
  for (int n = 0; n < 1024; ++n) keys.push_back(abbreviationOf(n * 7919 % 100000));
  return keys;
}

void BM_StandardHashOrdinaryKeys(benchmark::State& state) {
  const std::vector<std::string> keys = OrdinaryKeys();
  for (auto _ : state)
    for (const std::string& key : keys) benchmark::DoNotOptimize(std::hash<std::string_view>{}(key));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(BM_StandardHashOrdinaryKeys);

void BM_KeyedHashOrdinaryKeys(benchmark::State& state) {
  const std::vector<std::string> keys = OrdinaryKeys();
  for (auto _ : state)
    for (const std::string& key : keys) benchmark::DoNotOptimize(ZORKeyedHash::hash(key));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(BM_KeyedHashOrdinaryKeys);

constexpr unsigned NoNumeric[] = {4};
constexpr int FiveStrings[] = {701, 702, 751, 752, 771};
constexpr zortest::SampleShape FiveStringShape{32, NoNumeric, 1, FiveStrings, 5};
using FiveStringSample = zortest::ShapedSample<FiveStringShape>;

// Three abbreviated values, an escaped one and a plain one, expanded and
// stored as the server does it (into a second sample, so that every round
// starts from the values as sent).
void BM_ExpandFiveStrings(benchmark::State& state) {
  WithRecord([&] {
    ZORStringAbbreviationTable table(ZORStringAbbreviationTable::kServerTableBuckets);
    fill(table);
    const char* const sent[] = {"#17", "#5003", "#17", "##literal", "servlet/main"};
    FiveStringSample received;
    for (int i = 0; i < 5; ++i) received.saveStringData(FiveStrings[i], sent[i]);
    FiveStringSample sample;
    for (auto _ : state) {
      for (int key : FiveStrings) {
        std::string value = received.getStringData(key);
        if (ZORStringAbbreviationTable::isAbbreviatedString(value.c_str())) {
          if (auto full = table.getFullStringForAbbreviation(value.c_str())) value = std::move(*full);
        } else {
          ZORStringAbbreviationTable::convertNonAbbreviatedString(value);
        }
        sample.saveStringData(key, value.c_str());
      }
      benchmark::DoNotOptimize(sample);
    }
  });
}
BENCHMARK(BM_ExpandFiveStrings);

}  // namespace
