// Walking the servlet anchors of a server with a non-specific pattern, as
// every servlet request does (a servlet pattern is never specific). 100,000
// ZORServletAnchors; the pattern sets virtual host and application, leaves
// the rest match-any, and selects 1% of them. Logically deleted anchors are
// skipped. Two walks over the same anchors:
// - Set: the std::unordered_set of their sample type, as the find-or-insert
//   benchmark keeps them. It iterates in bucket order, which is unrelated to
//   where the anchors lie in memory, so nearly every step misses the cache.
// - Ordered: the same anchors in the order they were stored.
//
// Baseline: a plain loop over a std::vector of structs holding the same five
// keys (and the deleted flag), with the same comparisons in the same order.
// Aim: within 3x of the baseline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/ContainerAnchors.h"

namespace {

constexpr int ServletCount = 100000;
constexpr int Hosts = 10;
constexpr int Applications = 10;  // per host: 100 combinations, 1% each

std::string hostName(int i) { return "host" + std::to_string(i % Hosts) + ".example.com"; }
std::string applicationName(int i) { return "Application" + std::to_string((i / Hosts) % Applications); }
std::string servletName(int i) { return "com.example.web.Servlet" + std::to_string(i); }
std::string jspPath(int i) { return "/pages/view" + std::to_string(i % 50) + ".jsp"; }
std::uint32_t servletType(int i) { return static_cast<std::uint32_t>(i % 2); }

using ServletSet = std::unordered_set<ZORResourceAnchor*, ZORResourceAnchorHash, ZORResourceAnchorEqual>;
using ServletList = std::vector<const ZORResourceAnchor*>;

class StoredServlets {
 public:
  StoredServlets() {
    for (int i = 0; i < ServletCount; ++i) {
      auto* anchor = new ZORServletAnchor(std::string_view(hostName(i)), std::string_view(applicationName(i)),
                                          std::string_view(servletName(i)), std::string_view(jspPath(i)),
                                          servletType(i));
      anchor->hash();
      set_.insert(anchor);
      ordered_.push_back(anchor);
    }
  }
  StoredServlets(const StoredServlets&) = delete;
  StoredServlets& operator=(const StoredServlets&) = delete;
  ~StoredServlets() {
    for (ZORResourceAnchor* anchor : set_) delete anchor;
  }
  const ServletSet& set() const { return set_; }
  const ServletList& ordered() const { return ordered_; }

 private:
  ServletSet set_;
  ServletList ordered_;
};

const StoredServlets& stored() {
  static const StoredServlets servlets;
  return servlets;
}

struct PlainServlet {
  std::string host;
  std::string application;
  std::string servlet;
  std::string jsp;
  std::uint32_t type;
  int sampleType;
  bool deleted;
};

bool textSelects(const std::string& stored, const std::string& pattern) {
  return pattern.empty() || stored == pattern;
}

// The servlet rule's order: servlet name, servlet type, JSP path, host,
// application, sample type.
bool plainMatches(const PlainServlet& s, const PlainServlet& p) {
  return textSelects(s.servlet, p.servlet) && (p.type == 0xFFFFFFFFU || s.type == p.type) &&
         textSelects(s.jsp, p.jsp) && textSelects(s.host, p.host) && textSelects(s.application, p.application) &&
         (p.sampleType == 0 || s.sampleType == p.sampleType);
}

template <class Anchors>
long long countMatches(const Anchors& anchors, const ZORResourceAnchor& pattern) {
  long long matched = 0;
  for (const ZORResourceAnchor* anchor : anchors) {
    if (anchor->isLogicallyDeleted()) continue;
    matched += anchor->doesItMatch(pattern);
  }
  return matched;
}

template <class Anchors>
void walk(benchmark::State& state, const Anchors& anchors) {
  const ZORServletAnchor pattern(hostName(3).c_str(), applicationName(30).c_str(), "", "", 0xFFFFFFFFU);
  long long matched = 0;
  for (auto _ : state) {
    matched = countMatches(anchors, pattern);
    benchmark::DoNotOptimize(matched);
  }
  state.SetItemsProcessed(state.iterations() * ServletCount);
  state.counters["matched"] = static_cast<double>(matched);
}

void BM_ServletAnchorWalkSet(benchmark::State& state) { walk(state, stored().set()); }
void BM_ServletAnchorWalkOrdered(benchmark::State& state) { walk(state, stored().ordered()); }

void BM_PlainStructWalk(benchmark::State& state) {
  std::vector<PlainServlet> plain;
  plain.reserve(ServletCount);
  for (int i = 0; i < ServletCount; ++i)
    plain.push_back({hostName(i), applicationName(i), servletName(i), jspPath(i), servletType(i), 9, false});
  const PlainServlet pattern{hostName(3), applicationName(30), "", "", 0xFFFFFFFFU, 9, false};
  long long matched = 0;
  for (auto _ : state) {
    matched = 0;
    for (const PlainServlet& s : plain) {
      if (s.deleted) continue;
      matched += plainMatches(s, pattern) ? 1 : 0;
    }
    benchmark::DoNotOptimize(matched);
  }
  state.SetItemsProcessed(state.iterations() * ServletCount);
  state.counters["matched"] = static_cast<double>(matched);
}

BENCHMARK(BM_ServletAnchorWalkSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServletAnchorWalkOrdered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainStructWalk)->Unit(benchmark::kMicrosecond);

}  // namespace
