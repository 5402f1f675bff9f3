// Filing new resources into a server's anchor table, per anchor class, with
// the names a peer might pick (tests/model/AnchorSpread.h): each iteration
// files 10,000 new anchors into an empty table as the server files a new
// resource (build the anchor, look it up, insert it).
//
// BM_FileNew/<class>/<names>: names sequential, alike, colliding or random.
// Reference: random names. Aim: every class's colliding names (and
// sequential and alike) within 2x of its random names. The counter
// longest_probe is how far a lookup walks past its home cell at the end.
//
// BM_OwnHashFile/<class>/<names>: the same filing into one
// std::unordered_set per type bucketed by the anchor's own hash (four bytes
// from each end of a text), as classes outside the table's old list were:
// what alike and colliding names cost there, for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "appserver/ResourceAnchorTable.h"
#include "tests/model/AnchorSpread.h"

namespace {

using anchorspread::Names;

constexpr std::size_t Count = 10000;

std::vector<anchorspread::Keys> keysFor(Names names) {
  std::vector<anchorspread::Keys> keys;
  keys.reserve(Count);
  for (std::size_t i = 0; i < Count; ++i) keys.push_back(anchorspread::keysOf(names, i));
  return keys;
}

void BM_FileNew(benchmark::State& state, std::size_t maker, Names names) {
  const anchorspread::Maker& make = anchorspread::makers()[maker];
  const std::vector<anchorspread::Keys> keys = keysFor(names);
  std::size_t longest = 0;
  for (auto _ : state) {
    ZORResourceAnchorTable table;
    ZORSample::SampleType type = 0;
    for (const anchorspread::Keys& k : keys) {
      ZORResourceAnchor* anchor = make.make(k);
      type = anchor->getSampleType();
      if (table.find(anchor) || !table.insert(anchor)) delete anchor;
    }
    state.PauseTiming();
    longest = table.longestProbe(type);
    if (table.size() != Count) state.SkipWithError("anchors were taken for equal");
    table.destroyAll();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Count));
  state.counters["longest_probe"] = static_cast<double>(longest);
}

void BM_OwnHashFile(benchmark::State& state, std::size_t maker, Names names) {
  using Set = std::unordered_set<ZORResourceAnchor*, ZORResourceAnchorHash, ZORResourceAnchorEqual>;
  const anchorspread::Maker& make = anchorspread::makers()[maker];
  const std::vector<anchorspread::Keys> keys = keysFor(names);
  std::size_t longest = 0;
  for (auto _ : state) {
    Set set;
    for (const anchorspread::Keys& k : keys) {
      ZORResourceAnchor* anchor = make.make(k);
      if (set.count(anchor) != 0)
        delete anchor;
      else
        set.insert(anchor);
    }
    state.PauseTiming();
    longest = 0;
    for (std::size_t b = 0; b < set.bucket_count(); ++b) longest = std::max(longest, set.bucket_size(b));
    for (ZORResourceAnchor* anchor : set) delete anchor;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Count));
  state.counters["longest_chain"] = static_cast<double>(longest);
}

std::string label(const char* name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), ' ', '_');
  return text;
}

const int registered = [] {
  const auto& all = anchorspread::makers();
  for (std::size_t m = 0; m < all.size(); ++m)
    for (const Names names : {Names::Random, Names::Sequential, Names::Alike, Names::Colliding})
      benchmark::RegisterBenchmark(("BM_FileNew/" + label(all[m].name) + "/" + anchorspread::nameOf(names)).c_str(),
                                   BM_FileNew, m, names)
          ->Unit(benchmark::kMillisecond);
  for (std::size_t m = 0; m < all.size(); ++m) {
    const std::string name = all[m].name;
    if (name != "workload summary" && name != "environment variable") continue;
    for (const Names names : {Names::Random, Names::Alike, Names::Colliding})
      benchmark::RegisterBenchmark(("BM_OwnHashFile/" + label(all[m].name) + "/" + anchorspread::nameOf(names)).c_str(),
                                   BM_OwnHashFile, m, names)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
  }
  return 0;
}();

}  // namespace
