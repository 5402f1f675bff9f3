// Anchors of every class that holds more than one anchor per server, built
// from an index with the names a peer might pick, for the tests and the
// benchmark of how a server's table spreads them:
// - Sequential: each key its own running name ("k1-000042");
// - Alike: every text key of an anchor the same running name, so a hash
//   that exclusive-ors two texts gives 0;
// - Colliding: as Alike, with the same first and last four bytes
//   ("ABCD000042WXYZ"), so the anchor's own hash is one value for all, and
//   numeric keys chosen so that their own hash is one value too;
// - Random: random texts of the colliding names' length and random numbers,
//   the reference.
// The key-less classes (messages, the collaboration services, the server
// request summary) hold one anchor a server and are left out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "model/ContainerAnchors.h"
#include "model/ProfilerAnchors.h"
#include "model/ServerResourceAnchors.h"
#include "model/WorkloadAnchors.h"

namespace anchorspread {

enum class Names { Sequential, Alike, Colliding, Random };

inline const char* nameOf(Names names) {
  switch (names) {
    case Names::Sequential:
      return "sequential";
    case Names::Alike:
      return "alike";
    case Names::Colliding:
      return "colliding";
    case Names::Random:
      return "random";
  }
  return "?";
}

// The keys of the i-th anchor: up to four texts and three numbers. The
// numbers are the class's varying numeric keys (ids, thread and detail
// numbers); summary keys and types stay fixed.
struct Keys {
  std::string t[4];
  std::uint32_t n[3];
};

inline Keys keysOf(Names names, std::size_t i) {
  Keys keys;
  char running[16];
  std::snprintf(running, sizeof running, "%06zu", i);
  const auto id = static_cast<std::uint32_t>(i + 1);
  switch (names) {
    case Names::Sequential:
      for (int k = 0; k < 4; ++k) keys.t[k] = std::string("k").append(std::to_string(k)).append("-").append(running);
      keys.n[0] = id, keys.n[1] = id, keys.n[2] = id;
      break;
    case Names::Alike:
      for (auto& t : keys.t) t = std::string("req/") + running;
      keys.n[0] = id, keys.n[1] = id, keys.n[2] = id;
      break;
    case Names::Colliding:
      for (auto& t : keys.t) t = std::string("ABCD") + running + "WXYZ";
      // 29 x (551 + id) + second, and 29 x that + third, stay one value.
      keys.n[0] = id, keys.n[1] = 1000000U - 29U * id, keys.n[2] = 5;
      break;
    case Names::Random: {
      std::mt19937_64 random(0x5EEDULL * (i + 1));
      // As long as the colliding names, so that neither is held apart from
      // its anchor when the other is not.
      for (auto& t : keys.t) {
        char text[24];
        std::snprintf(text, sizeof text, "%014llx", static_cast<unsigned long long>(random() >> 8));
        t = text;
      }
      for (auto& n : keys.n) n = static_cast<std::uint32_t>(random()) | 1U;
      break;
    }
  }
  return keys;
}

struct Maker {
  const char* name;
  std::function<ZORResourceAnchor*(const Keys&)> make;
};

inline const std::vector<Maker>& makers() {
  using K = const Keys&;
  static const std::vector<Maker> all = {
      {"plain", [](K k) -> ZORResourceAnchor* { return new ZORResourceAnchor(9, k.t[0]); }},
      {"app server", [](K k) -> ZORResourceAnchor* { return new ZORAppServerAnchor(k.t[0]); }},
      {"container", [](K k) -> ZORResourceAnchor* { return new ZORContainerAnchor(k.t[0], 1U); }},
      {"transaction", [](K k) -> ZORResourceAnchor* { return new ZORContainerTransactionAnchor(k.t[0], 1U); }},
      {"object pool", [](K k) -> ZORResourceAnchor* { return new ZORObjectPoolAnchor(k.t[0], 1U); }},
      {"DB connection", [](K k) -> ZORResourceAnchor* { return new ZORDBConnectionAnchor(k.t[0], 1U); }},
      {"EJB", [](K k) -> ZORResourceAnchor* { return new ZOREJBAnchor(k.t[0], k.t[1]); }},
      {"EJB method", [](K k) -> ZORResourceAnchor* { return new ZOREJBMethodAnchor(k.t[0], k.t[1], k.t[2]); }},
      {"application", [](K k) -> ZORResourceAnchor* { return new ZORApplicationAnchor(k.t[0], k.t[1], 1U); }},
      {"servlet", [](K k) -> ZORResourceAnchor* { return new ZORServletAnchor(k.t[0], k.t[1], k.t[2], k.t[3], 1U); }},
      {"thread", [](K k) -> ZORResourceAnchor* { return new ZORThreadAnchor(k.n[0], 1U); }},
      {"method", [](K k) -> ZORResourceAnchor* { return new ZORMethodAnchor(7U, 3U, k.t[0], k.t[1], k.t[2]); }},
      {"method summed", [](K k) -> ZORResourceAnchor* { return new ZORMethodAnchor(7U, k.t[0], k.t[1], k.t[2]); }},
      {"contention",
       [](K k) -> ZORResourceAnchor* { return new ZORContentionAnchor(7U, 3U, k.t[0], k.t[1], k.t[2], k.t[3]); }},
      {"GC", [](K k) -> ZORResourceAnchor* { return new ZORGCAnchor(k.n[0]); }},
      {"profiler resource", [](K k) -> ZORResourceAnchor* { return new ZORProfilerResourceAnchor(k.n[0]); }},
      {"workload detail",
       [](K k) -> ZORResourceAnchor* {
         return new ZORWorkloadDetailAnchor(7U, k.t[0], k.t[1], k.t[2], k.t[3], 1U, 8U, 2);
       }},
      {"workload summary", [](K k) -> ZORResourceAnchor* { return new ZORWorkloadSumAnchor(7U, k.t[0], k.t[1], 1U); }},
      {"HTTP", [](K k) -> ZORResourceAnchor* { return new ZORHTTPAnchor(k.t[0], k.t[1]); }},
      {"data source", [](K k) -> ZORResourceAnchor* { return new ZORDataSourceAnchor(7U, k.t[0]); }},
      {"MQ access", [](K k) -> ZORResourceAnchor* { return new ZORMQAccessAnchor(7U, k.t[0], k.t[1]); }},
      {"PNX summary", [](K k) -> ZORResourceAnchor* { return new ZORPNXSummaryAnchor(7U, k.t[0], k.t[1], k.t[2]); }},
      {"method summary", [](K k) -> ZORResourceAnchor* { return new ZORMethodSummaryAnchor(k.t[0], k.t[1], k.t[2]); }},
      {"AF detail", [](K k) -> ZORResourceAnchor* { return new ZORAFDetailAnchor(k.n[0], k.n[1]); }},
      {"GC detail", [](K k) -> ZORResourceAnchor* { return new ZORGCDetailAnchor(k.n[0], k.n[1], k.n[2]); }},
      {"overview", [](K k) -> ZORResourceAnchor* { return new ZORAppSrvOverviewAnchor(7U, k.t[0], k.t[1]); }},
      {"environment variable", [](K k) -> ZORResourceAnchor* { return new ZORHXSEnvVarsAnchor(7U, k.t[0]); }},
      {"JVM property", [](K k) -> ZORResourceAnchor* { return new ZORHXSJavaPropertyAnchor(7U, k.t[0]); }},
      {"cache", [](K k) -> ZORResourceAnchor* { return new ZORCacheAnchor(k.t[0]); }},
      {"cache template", [](K k) -> ZORResourceAnchor* { return new ZORCacheTemplateAnchor(k.t[0], 1U); }},
      {"J2C pool", [](K k) -> ZORResourceAnchor* { return new ZORJ2CPoolAnchor(k.t[0], 1U); }},
      {"ORB", [](K k) -> ZORResourceAnchor* { return new ZORORBAnchor(k.t[0]); }},
      {"ORB interceptor", [](K k) -> ZORResourceAnchor* { return new ZORORBInterceptorAnchor(k.t[0], 1U); }},
      {"servlet sessions", [](K k) -> ZORResourceAnchor* { return new ZORServletSessionsAnchor(k.t[0], 1U); }},
      {"thread pool", [](K k) -> ZORResourceAnchor* { return new ZORThreadPoolAnchor(k.t[0], 1U); }},
      {"WLM client", [](K k) -> ZORResourceAnchor* { return new ZORWLMClientAnchor(k.t[0]); }},
      {"WLM server", [](K k) -> ZORResourceAnchor* { return new ZORWLMServerAnchor(k.t[0]); }},
  };
  return all;
}

}  // namespace anchorspread
