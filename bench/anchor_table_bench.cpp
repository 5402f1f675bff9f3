// Find-or-insert by key in a table of 100,000 anchors, as the server stores a
// received sample: build a new anchor on the heap, find the equal stored one
// in the set of its sample type and delete the new one, or insert it.
//
// Key sets:
// - spread: applications, thread pools, DB connection pools and workload
//   summaries (25,000 each) whose names differ near the start or the end;
// - colliding: EJBs of 100 containers (500 beans each) and servlets whose
//   names share their first and last four bytes (500 in each of 100
//   applications). The anchor hash keeps only four bytes from each end of a
//   text, so these share one hash value per container or application: 200
//   chains of 500. Building costs grow with the square of the chain length;
//   500 keeps the smoke run of the sanitizer tree short.
//
// Baseline: the same operations on a std::unordered_set<std::string> of the
// keys joined into one string built per operation.
// Aim: spread within 3x of the baseline. Colliding: no aim; the figure and
// the longest chain (counter longest_chain) are reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/ContainerAnchors.h"
#include "model/ServerResourceAnchors.h"
#include "model/WorkloadAnchors.h"

namespace {

enum class Kind { Application, ThreadPool, DBPool, WorkloadSum, EJB, Servlet };

struct Key {
  Kind kind;
  std::string first;
  std::string second;
  std::string third;
  std::uint32_t number;
};

constexpr int TableSize = 100000;
// Containers, and applications, of the colliding set.
constexpr int CollidingGroups = 100;

std::vector<Key> spreadKeys() {
  std::vector<Key> keys;
  keys.reserve(TableSize);
  for (int i = 0; i < TableSize / 4; ++i) {
    const std::string n = std::to_string(i);
    keys.push_back({Kind::Application, "default_host", n + "_CustomerPortalWeb", {}, 0});
    keys.push_back({Kind::ThreadPool, "WebContainer.Pool." + n, {}, {}, 0});
    keys.push_back({Kind::DBPool, "jdbc/OrderEntry" + n, {}, {}, 0});
    keys.push_back({Kind::WorkloadSum, n + "/orders/submit.do", "POST", {}, 1});
  }
  return keys;
}

std::vector<Key> collidingKeys() {
  std::vector<Key> keys;
  keys.reserve(TableSize);
  for (int i = 0; i < TableSize / 2; ++i) {
    const std::string n = std::to_string(i);
    const std::string group = std::to_string(i % CollidingGroups);
    keys.push_back({Kind::EJB, "OrderContainer" + group, "OrderBean" + n, {}, 0});
    keys.push_back({Kind::Servlet, "default_host", "ShopApp" + group, "Svlt" + n + "Impl", 0});
  }
  return keys;
}

const std::vector<Key>& keysOf(bool colliding) {
  static const std::vector<Key> spread = spreadKeys();
  static const std::vector<Key> collide = collidingKeys();
  return colliding ? collide : spread;
}

// What a sample's getResourceAnchor would build from its keys.
ZORResourceAnchor* newAnchor(const Key& key) {
  switch (key.kind) {
    case Kind::Application:
      return new ZORApplicationAnchor(std::string_view(key.first), std::string_view(key.second), key.number);
    case Kind::ThreadPool:
      return new ZORThreadPoolAnchor(std::string_view(key.first), key.number);
    case Kind::DBPool:
      return new ZORDBConnectionAnchor(std::string_view(key.first), key.number);
    case Kind::WorkloadSum:
      return new ZORWorkloadSumAnchor(7U, std::string_view(key.first), std::string_view(key.second), key.number);
    case Kind::EJB:
      return new ZOREJBAnchor(std::string_view(key.first), std::string_view(key.second));
    case Kind::Servlet:
      return new ZORServletAnchor(std::string_view(key.first), std::string_view(key.second),
                                  std::string_view(key.third), std::string_view("/jsp"), key.number);
  }
  return nullptr;
}

// The keys joined into one string, as a by-string table would build per lookup.
std::string joined(const Key& key) {
  std::string text;
  text.reserve(8 + key.first.size() + key.second.size() + key.third.size());
  text += static_cast<char>('0' + static_cast<int>(key.kind));
  text += '\x1f';
  text += key.first;
  text += '\x1f';
  text += key.second;
  text += '\x1f';
  text += key.third;
  text += '\x1f';
  text += std::to_string(key.number);
  return text;
}

// The server's anchor table: one set per sample type, owning its anchors.
class AnchorTable {
 public:
  using Set = std::unordered_set<ZORResourceAnchor*, ZORResourceAnchorHash, ZORResourceAnchorEqual>;

  AnchorTable() = default;
  AnchorTable(const AnchorTable&) = delete;
  AnchorTable& operator=(const AnchorTable&) = delete;
  ~AnchorTable() { clear(); }

  ZORResourceAnchor* findOrInsert(ZORResourceAnchor* fresh) {
    Set& set = sets_[static_cast<std::size_t>(fresh->getSampleType())];
    const auto found = set.find(fresh);
    if (found != set.end()) {
      delete fresh;
      return *found;
    }
    fresh->hash();  // computed once, on insert
    set.insert(fresh);
    return fresh;
  }

  void clear() {
    for (Set& set : sets_) {
      for (ZORResourceAnchor* anchor : set) delete anchor;
      set.clear();
    }
  }

  std::size_t longestChain() const {
    std::size_t longest = 0;
    for (const Set& set : sets_)
      for (std::size_t b = 0; b < set.bucket_count(); ++b) longest = std::max(longest, set.bucket_size(b));
    return longest;
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const Set& set : sets_) n += set.size();
    return n;
  }

 private:
  std::array<Set, 82> sets_;
};

void fill(AnchorTable& table, const std::vector<Key>& keys) {
  for (const Key& key : keys) table.findOrInsert(newAnchor(key));
}

void fill(std::unordered_set<std::string>& table, const std::vector<Key>& keys) {
  for (const Key& key : keys) {
    std::string text = joined(key);
    if (table.find(text) == table.end()) table.insert(std::move(text));
  }
}

// The full tables, built once per process: the benchmark library calls a
// benchmark several times while it settles the iteration count.
AnchorTable& fullAnchorTable(bool colliding) {
  static AnchorTable* tables[2] = {};
  AnchorTable*& table = tables[colliding ? 1 : 0];
  if (!table) {
    table = new AnchorTable();
    fill(*table, keysOf(colliding));
  }
  return *table;
}

std::unordered_set<std::string>& fullStringTable(bool colliding) {
  static std::unordered_set<std::string>* tables[2] = {};
  std::unordered_set<std::string>*& table = tables[colliding ? 1 : 0];
  if (!table) {
    table = new std::unordered_set<std::string>();
    fill(*table, keysOf(colliding));
  }
  return *table;
}

// Hits on the full table, cycling through its keys.
void BM_AnchorHit(benchmark::State& state, bool colliding) {
  const std::vector<Key>& keys = keysOf(colliding);
  AnchorTable& table = fullAnchorTable(colliding);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.findOrInsert(newAnchor(keys[i])));
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["anchors"] = static_cast<double>(table.size());
  state.counters["longest_chain"] = static_cast<double>(table.longestChain());
}

void BM_StringHit(benchmark::State& state, bool colliding) {
  const std::vector<Key>& keys = keysOf(colliding);
  std::unordered_set<std::string>& table = fullStringTable(colliding);
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = joined(keys[i]);
    const auto found = table.find(text);
    if (found == table.end()) table.insert(std::move(text));
    benchmark::DoNotOptimize(found);
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Building the full table from empty: 100,000 inserts per iteration.
void BM_AnchorBuild(benchmark::State& state, bool colliding) {
  const std::vector<Key>& keys = keysOf(colliding);
  AnchorTable table;
  std::size_t longest = 0;
  for (auto _ : state) {
    fill(table, keys);
    state.PauseTiming();
    longest = table.longestChain();
    table.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
  state.counters["longest_chain"] = static_cast<double>(longest);
}

void BM_StringBuild(benchmark::State& state, bool colliding) {
  const std::vector<Key>& keys = keysOf(colliding);
  for (auto _ : state) {
    std::unordered_set<std::string> table;
    fill(table, keys);
    state.PauseTiming();
    table.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}

BENCHMARK_CAPTURE(BM_AnchorHit, spread, false);
BENCHMARK_CAPTURE(BM_StringHit, spread, false);
BENCHMARK_CAPTURE(BM_AnchorBuild, spread, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringBuild, spread, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnchorHit, colliding, true);
BENCHMARK_CAPTURE(BM_StringHit, colliding, true);
BENCHMARK_CAPTURE(BM_AnchorBuild, colliding, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringBuild, colliding, true)->Unit(benchmark::kMillisecond);

}  // namespace
