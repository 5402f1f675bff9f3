// The key rules of every anchor class, from one table of cases. A row names a
// stored anchor and a second one and states what the key rules give:
// the stored anchor's hash, stored.isEqual(other), stored.doesItMatch(other)
// (the second one used as the pattern) and other.isSpecific().
//
// Expected hashes are written from the text hash (H below): up to three bytes
// fill the high bytes, so H("a") = 0x61000000.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/AnchorKeys.h"
#include "model/ContainerAnchors.h"
#include "model/ProfilerAnchors.h"
#include "model/ServerResourceAnchors.h"
#include "model/WorkloadAnchors.h"
#include "tests/model/AnchorSpread.h"

namespace {

using Anchor = std::shared_ptr<const ZORResourceAnchor>;

// Builds a T on the heap from the forwarded arguments and hands it to shared ownership as a const
// base pointer. The pointer is shared rather than unique because the last test copies both anchors
// of every row into its own vector and keeps using them after the Rows returned by keyCases() is
// destroyed.
template <class T, class... Args>
Anchor make(Args&&... args) {
  return Anchor(new T(std::forward<Args>(args)...));
}

// The all-ones value. As a pattern's summary key, application summary or servlet type, it matches
// any stored value. As a stored value it is an ordinary key that still makes the anchor unspecific
// (see the summary rows' stored 0xFFFFFFFF case: equal, match 1, specific 0). In those classes 0
// is a plain value, unlike profiler ids, where a pattern's 0 is match-any.
constexpr std::uint32_t Any = 0xFFFFFFFFU;

// One-letter texts hash to the letter in the top byte.
constexpr unsigned Ha = 0x61000000U, Hb = 0x62000000U, Hc = 0x63000000U, Hd = 0x64000000U, Hf = 0x66000000U,
                   Hm = 0x6D000000U, Hn = 0x6E000000U, Hr = 0x72000000U, Hs = 0x73000000U, Ht = 0x74000000U,
                   Hv = 0x76000000U;

// One expectation row. stored is the anchor under test; other is isEqual's argument, doesItMatch's
// pattern and the object whose isSpecific is read.
struct KeyCase {
  // Shown by SCOPED_TRACE so that a failure names its case.
  std::string what;
  Anchor stored;
  Anchor other;
  // The expected stored->hash(). It is also expected of other whenever equal is true.
  unsigned hash;
  // The expected stored->isEqual(other), in this one direction only.
  bool equal;
  // The expected doesItMatch result, 1 or 0.
  int match;
  // The expected other->isSpecific(). It is 0 when one of other's counted keys is match-any, or
  // when the class is never specific.
  int specific;
};

using Rows = std::vector<KeyCase>;

// Takes the new rows by value and moves each one, so the shared_ptrs change owner without their
// reference counts going up.
void append(Rows& rows, Rows more) {
  for (auto& row : more) rows.push_back(std::move(row));
}

// ---- Shared row sets for classes of one rule shape -------------------------

// Name + sample type, class-tested (cache, ORB, WLM client and server).
template <class T>
Rows namedRows(const std::string& cls) {
  // The stored name "a" hashes to Ha, while "abcd" fills all four bytes and hashes to 0x61626364.
  // An empty pattern name matches but is neither equal nor specific. The cache/ORB and WLM
  // server/client rows in the main table show the class test refusing equal names across these
  // classes.
  return {
      {cls + " equal", make<T>("a"), make<T>("a"), Ha, true, 1, 1},
      {cls + " name differs", make<T>("a"), make<T>("b"), Ha, false, 0, 1},
      {cls + " name match-any", make<T>("a"), make<T>(""), Ha, false, 1, 0},
      {cls + " four-byte name", make<T>("abcd"), make<T>("abcd"), 0x61626364U, true, 1, 1},
  };
}

// Summary key + name + sample type, class-tested.
template <class T>
Rows summaryRows(const std::string& cls) {
  // The summary key is an unsigned number. 0 is compared as a value, so the 1 versus 0 case fails
  // to match, and Any is the wildcard. The hash is H(name) alone, so every row here expects Ha
  // whatever the summary key. The every-key case pairs a stored key 0 with the pattern Any and an
  // empty name, showing both wildcards together still match.
  return {
      {cls + " equal", make<T>("a", 1U), make<T>("a", 1U), Ha, true, 1, 1},
      {cls + " summary key differs", make<T>("a", 1U), make<T>("a", 0U), Ha, false, 0, 1},
      {cls + " name differs", make<T>("a", 1U), make<T>("b", 1U), Ha, false, 0, 1},
      {cls + " summary key match-any", make<T>("a", 1U), make<T>("a", Any), Ha, false, 1, 0},
      {cls + " name match-any", make<T>("a", 1U), make<T>("", 1U), Ha, false, 1, 0},
      {cls + " every key match-any", make<T>("a", 0U), make<T>("", Any), Ha, false, 1, 0},
      {cls + " summary key 0 is a value", make<T>("a", 0U), make<T>("a", 0U), Ha, true, 1, 1},
      {cls + " stored 0xFFFFFFFF is a value", make<T>("a", Any), make<T>("a", Any), Ha, true, 1, 0},
  };
}

// Key-less classes with the base rules: one of each per server.
template <class T>
Rows keylessRows(const std::string& cls) {
  // With no keys the hash is 0 and the anchor is not specific, and two instances of one class are
  // equal. The main table's messages-versus-mail rows show that different key-less classes still
  // tell each other apart.
  return {{cls + " equal", make<T>(), make<T>(), 0U, true, 1, 0}};
}

// ---- The table --------------------------------------------------------------

Rows keyCases() {
  // Rows are grouped by class. The base group shows that a pattern's sample type 0 is a plain
  // value, not a wildcard: ZORResourceAnchor(0, "a") neither equals nor matches the stored type 5.
  // The app server group shows there is no class test, since a plain anchor of type 1 named "s"
  // equals ZORAppServerAnchor("s"). Rows labelled "same hash" pair anchors whose differing key
  // lies outside the hash, so only isEqual tells them apart.
  Rows rows = {
      // Base rules: sample type and name, no class test; pattern type 0 is no wildcard.
      {"base equal", make<ZORResourceAnchor>(5, "a"), make<ZORResourceAnchor>(5, "a"), Ha, true, 1, 1},
      {"base name differs", make<ZORResourceAnchor>(5, "a"), make<ZORResourceAnchor>(5, "b"), Ha, false, 0, 1},
      {"base name match-any", make<ZORResourceAnchor>(5, "a"), make<ZORResourceAnchor>(5, ""), Ha, false, 1, 0},
      {"base type 0 pattern", make<ZORResourceAnchor>(5, "a"), make<ZORResourceAnchor>(0, "a"), Ha, false, 0, 1},

      {"app server equal", make<ZORAppServerAnchor>("s"), make<ZORAppServerAnchor>("s"), Hs, true, 1, 1},
      {"app server name differs", make<ZORAppServerAnchor>("s"), make<ZORAppServerAnchor>("t"), Hs, false, 0, 1},
      {"app server name match-any", make<ZORAppServerAnchor>("s"), make<ZORAppServerAnchor>(""), Hs, false, 1, 0},
      {"app server type 0 pattern", make<ZORAppServerAnchor>("s"), make<ZORResourceAnchor>(0, "s"), Hs, false, 0,
       1},
      {"app server no class test", make<ZORAppServerAnchor>("s"), make<ZORResourceAnchor>(1, "s"), Hs, true, 1, 1},

      {"messages vs Quaystead mail", make<ZORMessagesAnchor>(), make<ZORQZMailAnchor>(), 0U, false, 0, 0},
      {"Quaystead mail vs IMAP", make<ZORQZMailAnchor>(), make<ZORQZImapAnchor>(), 0U, false, 0, 0},
      {"Quaystead POP vs queue manager", make<ZORQZPopAnchor>(), make<ZORQZQueueManagerAnchor>(), 0U, false, 0, 0},

      // Container family: exact class only, even with equal keys.
      {"container vs object pool", make<ZORContainerAnchor>("a", 1U), make<ZORObjectPoolAnchor>("a", 1U), Ha, false,
       0, 1},
      {"object pool vs container", make<ZORObjectPoolAnchor>("a", 1U), make<ZORContainerAnchor>("a", 1U), Ha, false,
       0, 1},
      {"transaction vs object pool", make<ZORContainerTransactionAnchor>("a", 1U),
       make<ZORObjectPoolAnchor>("a", 1U), Ha, false, 0, 1},
      {"thread pool vs J2C pool", make<ZORThreadPoolAnchor>("a", 1U), make<ZORJ2CPoolAnchor>("a", 1U), Ha, false, 0,
       1},

      {"cache vs ORB", make<ZORCacheAnchor>("a"), make<ZORORBAnchor>("a"), Ha, false, 0, 1},
      {"WLM server vs client", make<ZORWLMServerAnchor>("a"), make<ZORWLMClientAnchor>("a"), Ha, false, 0, 1},
      {"server request summary vs messages", make<ZORServerRequestSummaryAnchor>(), make<ZORMessagesAnchor>(), 0U,
       false, 0, 0},

      // EJB: hash of the container name alone.
      {"EJB equal", make<ZOREJBAnchor>("c", "b"), make<ZOREJBAnchor>("c", "b"), Hc, true, 1, 1},
      {"EJB bean differs, same hash", make<ZOREJBAnchor>("c", "d"), make<ZOREJBAnchor>("c", "b"), Hc, false, 0, 1},
      {"EJB container differs", make<ZOREJBAnchor>("c", "b"), make<ZOREJBAnchor>("d", "b"), Hc, false, 0, 1},
      {"EJB container match-any", make<ZOREJBAnchor>("c", "b"), make<ZOREJBAnchor>("", "b"), Hc, false, 1, 0},
      {"EJB bean match-any", make<ZOREJBAnchor>("c", "b"), make<ZOREJBAnchor>("c", ""), Hc, false, 1, 0},
      {"EJB vs EJB method", make<ZOREJBAnchor>("c", "b"), make<ZOREJBMethodAnchor>("c", "b", "m"), Hc, false, 0, 1},

      // EJB method: H(method) ^ H(bean).
      {"EJB method equal", make<ZOREJBMethodAnchor>("c", "b", "m"), make<ZOREJBMethodAnchor>("c", "b", "m"), Hm ^ Hb,
       true, 1, 1},
      {"EJB method method differs", make<ZOREJBMethodAnchor>("c", "b", "m"), make<ZOREJBMethodAnchor>("c", "b", "n"),
       Hm ^ Hb, false, 0, 1},
      {"EJB method container differs", make<ZOREJBMethodAnchor>("c", "b", "m"),
       make<ZOREJBMethodAnchor>("d", "b", "m"), Hm ^ Hb, false, 0, 1},
      {"EJB method bean differs", make<ZOREJBMethodAnchor>("c", "b", "m"), make<ZOREJBMethodAnchor>("c", "d", "m"),
       Hm ^ Hb, false, 0, 1},
      {"EJB method method match-any", make<ZOREJBMethodAnchor>("c", "b", "m"),
       make<ZOREJBMethodAnchor>("c", "b", ""), Hm ^ Hb, false, 1, 0},
      {"EJB method container match-any", make<ZOREJBMethodAnchor>("c", "b", "m"),
       make<ZOREJBMethodAnchor>("", "b", "m"), Hm ^ Hb, false, 1, 0},
      {"EJB method bean match-any", make<ZOREJBMethodAnchor>("c", "b", "m"), make<ZOREJBMethodAnchor>("c", "", "m"),
       Hm ^ Hb, false, 1, 0},
      {"EJB method vs EJB", make<ZOREJBMethodAnchor>("c", "b", "m"), make<ZOREJBAnchor>("c", "b"), Hm ^ Hb, false, 0,
       1},

      // Application: H(virtual host) ^ H(name).
      {"application equal", make<ZORApplicationAnchor>("v", "a", 0U), make<ZORApplicationAnchor>("v", "a", 0U),
       Hv ^ Ha, true, 1, 1},
      {"application host differs", make<ZORApplicationAnchor>("v", "a", 0U),
       make<ZORApplicationAnchor>("w", "a", 0U), Hv ^ Ha, false, 0, 1},
      {"application name differs", make<ZORApplicationAnchor>("v", "a", 0U),
       make<ZORApplicationAnchor>("v", "b", 0U), Hv ^ Ha, false, 0, 1},
      {"application summary differs", make<ZORApplicationAnchor>("v", "a", 0U),
       make<ZORApplicationAnchor>("v", "a", 1U), Hv ^ Ha, false, 0, 1},
      {"application host match-any", make<ZORApplicationAnchor>("v", "a", 0U),
       make<ZORApplicationAnchor>("", "a", 0U), Hv ^ Ha, false, 1, 0},
      {"application name match-any", make<ZORApplicationAnchor>("v", "a", 0U),
       make<ZORApplicationAnchor>("v", "", 0U), Hv ^ Ha, false, 1, 0},
      {"application summary match-any", make<ZORApplicationAnchor>("v", "a", 0U),
       make<ZORApplicationAnchor>("v", "a", Any), Hv ^ Ha, false, 1, 0},
      {"application vs servlet", make<ZORApplicationAnchor>("v", "a", Any),
       make<ZORServletAnchor>("v", "a", "s", "j", 0U), Hv ^ Ha, false, 0, 0},

      // Servlet: H(name) ^ H(servlet); never specific, servlet type 0 is a value.
      {"servlet equal, still not specific", make<ZORServletAnchor>("v", "a", "s", "j", 1U),
       make<ZORServletAnchor>("v", "a", "s", "j", 1U), Ha ^ Hs, true, 1, 0},
      {"servlet host differs", make<ZORServletAnchor>("v", "a", "s", "j", 1U),
       make<ZORServletAnchor>("w", "a", "s", "j", 1U), Ha ^ Hs, false, 0, 0},
      {"servlet application differs", make<ZORServletAnchor>("v", "a", "s", "j", 1U),
       make<ZORServletAnchor>("v", "b", "s", "j", 1U), Ha ^ Hs, false, 0, 0},
      {"servlet name differs", make<ZORServletAnchor>("v", "a", "s", "j", 1U),
       make<ZORServletAnchor>("v", "a", "t", "j", 1U), Ha ^ Hs, false, 0, 0},
      {"servlet JSP path differs", make<ZORServletAnchor>("v", "a", "s", "j", 1U),
       make<ZORServletAnchor>("v", "a", "s", "k", 1U), Ha ^ Hs, false, 0, 0},
      {"servlet type 0 is a value", make<ZORServletAnchor>("v", "a", "s", "j", 1U),
       make<ZORServletAnchor>("v", "a", "s", "j", 0U), Ha ^ Hs, false, 0, 0},
      {"servlet type 0 equal", make<ZORServletAnchor>("v", "a", "s", "j", 0U),
       make<ZORServletAnchor>("v", "a", "s", "j", 0U), Ha ^ Hs, true, 1, 0},
      {"servlet type match-any", make<ZORServletAnchor>("v", "a", "s", "j", 1U),
       make<ZORServletAnchor>("v", "a", "s", "j", Any), Ha ^ Hs, false, 1, 0},
      {"servlet host match-any", make<ZORServletAnchor>("v", "a", "s", "j", 1U),
       make<ZORServletAnchor>("", "a", "s", "j", 1U), Ha ^ Hs, false, 1, 0},
      {"servlet application match-any", make<ZORServletAnchor>("v", "a", "s", "j", 1U),
       make<ZORServletAnchor>("v", "", "s", "j", 1U), Ha ^ Hs, false, 1, 0},
      {"servlet name match-any", make<ZORServletAnchor>("v", "a", "s", "j", 1U),
       make<ZORServletAnchor>("v", "a", "", "j", 1U), Ha ^ Hs, false, 1, 0},
      {"servlet JSP path match-any", make<ZORServletAnchor>("v", "a", "s", "j", 1U),
       make<ZORServletAnchor>("v", "a", "s", "", 1U), Ha ^ Hs, false, 1, 0},
      {"servlet vs application", make<ZORServletAnchor>("v", "a", "s", "j", 1U),
       make<ZORApplicationAnchor>("v", "a", Any), Ha ^ Hs, false, 0, 0},

      // Profiler-sample rules: no class test, sample type exact, hash = id.
      {"profiler sample equal and specific", make<ZORProfilerSampleAnchor>(14, "n", 5U),
       make<ZORProfilerSampleAnchor>(14, "n", 5U), 5U, true, 1, 1},
      {"profiler sample id 0 not specific", make<ZORProfilerSampleAnchor>(14, "n", 5U),
       make<ZORProfilerSampleAnchor>(14, "n", 0U), 5U, false, 1, 0},
      {"profiler sample name differs", make<ZORProfilerSampleAnchor>(14, "n", 5U),
       make<ZORProfilerSampleAnchor>(14, "m", 5U), 5U, false, 0, 1},
      {"profiler sample name match-any", make<ZORProfilerSampleAnchor>(14, "n", 5U),
       make<ZORProfilerSampleAnchor>(14, "", 5U), 5U, false, 1, 0},
      {"GC equal", make<ZORGCAnchor>(5U), make<ZORGCAnchor>(5U), 5U, true, 1, 0},
      {"GC id differs", make<ZORGCAnchor>(5U), make<ZORGCAnchor>(6U), 5U, false, 0, 0},
      {"GC id match-any", make<ZORGCAnchor>(5U), make<ZORGCAnchor>(0U), 5U, false, 1, 0},
      {"GC pattern of type 0", make<ZORGCAnchor>(5U), make<ZORProfilerSampleAnchor>(0, "", 5U), 5U, false, 0, 0},
      {"GC no class test", make<ZORGCAnchor>(5U), make<ZORProfilerSampleAnchor>(14, "", 5U), 5U, true, 1, 0},
      {"GC vs profiler resource", make<ZORGCAnchor>(5U), make<ZORProfilerResourceAnchor>(5U), 5U, false, 0, 0},
      {"profiler resource equal", make<ZORProfilerResourceAnchor>(5U), make<ZORProfilerResourceAnchor>(5U), 5U, true,
       1, 0},
      {"profiler resource id match-any", make<ZORProfilerResourceAnchor>(5U), make<ZORProfilerResourceAnchor>(0U),
       5U, false, 1, 0},

      // Thread: hash = thread number; the name is no key.
      {"thread equal", make<ZORThreadAnchor>(1U, 2U), make<ZORThreadAnchor>(1U, 2U), 2U, true, 1, 0},
      {"thread id differs", make<ZORThreadAnchor>(1U, 2U), make<ZORThreadAnchor>(3U, 2U), 2U, false, 0, 0},
      {"thread number differs", make<ZORThreadAnchor>(1U, 2U), make<ZORThreadAnchor>(1U, 3U), 2U, false, 0, 0},
      {"thread id match-any", make<ZORThreadAnchor>(1U, 2U), make<ZORThreadAnchor>(0U, 2U), 2U, false, 1, 0},
      {"thread number match-any", make<ZORThreadAnchor>(1U, 2U), make<ZORThreadAnchor>(1U, 0U), 2U, false, 1, 0},
      {"thread vs GC", make<ZORThreadAnchor>(1U, 2U), make<ZORGCAnchor>(1U), 2U, false, 0, 0},

      // Method per thread (type 11): H(name) ^ H(first); specific with every key.
      {"method equal and specific", make<ZORMethodAnchor>(1U, 2U, "n", "f", "s"),
       make<ZORMethodAnchor>(1U, 2U, "n", "f", "s"), Hn ^ Hf, true, 1, 1},
      {"method id differs", make<ZORMethodAnchor>(1U, 2U, "n", "f", "s"),
       make<ZORMethodAnchor>(3U, 2U, "n", "f", "s"), Hn ^ Hf, false, 0, 1},
      {"method thread differs", make<ZORMethodAnchor>(1U, 2U, "n", "f", "s"),
       make<ZORMethodAnchor>(1U, 3U, "n", "f", "s"), Hn ^ Hf, false, 0, 1},
      {"method name differs", make<ZORMethodAnchor>(1U, 2U, "n", "f", "s"),
       make<ZORMethodAnchor>(1U, 2U, "m", "f", "s"), Hn ^ Hf, false, 0, 1},
      {"method first differs", make<ZORMethodAnchor>(1U, 2U, "n", "f", "s"),
       make<ZORMethodAnchor>(1U, 2U, "n", "g", "s"), Hn ^ Hf, false, 0, 1},
      {"method second differs", make<ZORMethodAnchor>(1U, 2U, "n", "f", "s"),
       make<ZORMethodAnchor>(1U, 2U, "n", "f", "t"), Hn ^ Hf, false, 0, 1},
      {"method id match-any", make<ZORMethodAnchor>(1U, 2U, "n", "f", "s"),
       make<ZORMethodAnchor>(0U, 2U, "n", "f", "s"), Hn ^ Hf, false, 1, 0},
      {"method thread match-any", make<ZORMethodAnchor>(1U, 2U, "n", "f", "s"),
       make<ZORMethodAnchor>(1U, 0U, "n", "f", "s"), Hn ^ Hf, false, 1, 0},
      {"method name match-any", make<ZORMethodAnchor>(1U, 2U, "n", "f", "s"),
       make<ZORMethodAnchor>(1U, 2U, "", "f", "s"), Hn ^ Hf, false, 1, 0},
      {"method first match-any", make<ZORMethodAnchor>(1U, 2U, "n", "f", "s"),
       make<ZORMethodAnchor>(1U, 2U, "n", "", "s"), Hn ^ Hf, false, 1, 0},
      {"method second match-any, still specific", make<ZORMethodAnchor>(1U, 2U, "n", "f", "s"),
       make<ZORMethodAnchor>(1U, 2U, "n", "f", ""), Hn ^ Hf, false, 1, 1},

      // Method summed over threads (type 37): thread 0, never specific.
      {"type-37 method equal", make<ZORMethodAnchor>(1U, "n", "f", "s"), make<ZORMethodAnchor>(1U, "n", "f", "s"),
       Hn ^ Hf, true, 1, 0},
      {"type-37 method id differs", make<ZORMethodAnchor>(1U, "n", "f", "s"),
       make<ZORMethodAnchor>(2U, "n", "f", "s"), Hn ^ Hf, false, 0, 0},
      {"type-37 method id match-any", make<ZORMethodAnchor>(1U, "n", "f", "s"),
       make<ZORMethodAnchor>(0U, "n", "f", "s"), Hn ^ Hf, false, 1, 0},
      {"type-37 pattern vs type-11 method", make<ZORMethodAnchor>(1U, 2U, "n", "f", "s"),
       make<ZORMethodAnchor>(1U, "n", "f", "s"), Hn ^ Hf, false, 0, 0},
      {"type-11 pattern vs type-37 method", make<ZORMethodAnchor>(1U, "n", "f", "s"),
       make<ZORMethodAnchor>(1U, 0U, "n", "f", "s"), Hn ^ Hf, false, 0, 0},
      {"type-37 method vs method summary", make<ZORMethodAnchor>(1U, "n", "f", "s"),
       make<ZORMethodSummaryAnchor>("n", "f", "s"), Hn ^ Hf, false, 0, 1},

      // Contention: the method's hash and isSpecific, plus a third text.
      {"contention equal", make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"),
       make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"), Hn ^ Hf, true, 1, 1},
      {"contention id differs", make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"),
       make<ZORContentionAnchor>(3U, 2U, "n", "f", "s", "t"), Hn ^ Hf, false, 0, 1},
      {"contention thread differs", make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"),
       make<ZORContentionAnchor>(1U, 3U, "n", "f", "s", "t"), Hn ^ Hf, false, 0, 1},
      {"contention name differs", make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"),
       make<ZORContentionAnchor>(1U, 2U, "m", "f", "s", "t"), Hn ^ Hf, false, 0, 1},
      {"contention first differs", make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"),
       make<ZORContentionAnchor>(1U, 2U, "n", "g", "s", "t"), Hn ^ Hf, false, 0, 1},
      {"contention second differs", make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"),
       make<ZORContentionAnchor>(1U, 2U, "n", "f", "r", "t"), Hn ^ Hf, false, 0, 1},
      {"contention third differs", make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"),
       make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "u"), Hn ^ Hf, false, 0, 1},
      {"contention id match-any", make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"),
       make<ZORContentionAnchor>(0U, 2U, "n", "f", "s", "t"), Hn ^ Hf, false, 1, 0},
      {"contention thread match-any", make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"),
       make<ZORContentionAnchor>(1U, 0U, "n", "f", "s", "t"), Hn ^ Hf, false, 1, 0},
      {"contention name match-any", make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"),
       make<ZORContentionAnchor>(1U, 2U, "", "f", "s", "t"), Hn ^ Hf, false, 1, 0},
      {"contention first match-any", make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"),
       make<ZORContentionAnchor>(1U, 2U, "n", "", "s", "t"), Hn ^ Hf, false, 1, 0},
      {"contention second match-any", make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"),
       make<ZORContentionAnchor>(1U, 2U, "n", "f", "", "t"), Hn ^ Hf, false, 1, 1},
      {"contention third match-any", make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"),
       make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", ""), Hn ^ Hf, false, 1, 1},
      {"contention vs method", make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"),
       make<ZORMethodAnchor>(1U, 2U, "n", "f", "s"), Hn ^ Hf, false, 0, 1},
      {"method vs contention", make<ZORMethodAnchor>(1U, 2U, "n", "f", "s"),
       make<ZORContentionAnchor>(1U, 2U, "n", "f", "s", "t"), Hn ^ Hf, false, 0, 1},

      // Workload parts: profiler-sample rules under sample type 38.
      {"workload part", make<ZORWorkloadAnchor>(1U, "r", "d", 2U), make<ZORWorkloadAnchor>(1U, "r", "d", 2U),
       Hr ^ Hd, true, 1, 0},
      {"workload analysis part", make<ZORWorkloadAnalysisAnchor>(34, "n", 5U),
       make<ZORWorkloadAnalysisAnchor>(34, "n", 5U), 5U, true, 1, 1},

      // Workload summary: the id is no key; the type is out of the hash.
      {"workload sum equal", make<ZORWorkloadSumAnchor>(1U, "r", "d", 2U), make<ZORWorkloadSumAnchor>(1U, "r", "d", 2U),
       Hr ^ Hd, true, 1, 0},
      {"workload sum id is no key", make<ZORWorkloadSumAnchor>(9U, "r", "d", 2U),
       make<ZORWorkloadSumAnchor>(1U, "r", "d", 2U), Hr ^ Hd, true, 1, 0},
      {"workload sum type differs, same hash", make<ZORWorkloadSumAnchor>(1U, "r", "d", 3U),
       make<ZORWorkloadSumAnchor>(1U, "r", "d", 2U), Hr ^ Hd, false, 0, 0},
      {"workload sum name differs", make<ZORWorkloadSumAnchor>(1U, "r", "d", 2U),
       make<ZORWorkloadSumAnchor>(1U, "s", "d", 2U), Hr ^ Hd, false, 0, 0},
      {"workload sum detail differs", make<ZORWorkloadSumAnchor>(1U, "r", "d", 2U),
       make<ZORWorkloadSumAnchor>(1U, "r", "e", 2U), Hr ^ Hd, false, 0, 0},
      {"workload sum type match-any", make<ZORWorkloadSumAnchor>(1U, "r", "d", 2U),
       make<ZORWorkloadSumAnchor>(1U, "r", "d", 0U), Hr ^ Hd, false, 1, 0},
      {"workload sum name match-any", make<ZORWorkloadSumAnchor>(1U, "r", "d", 2U),
       make<ZORWorkloadSumAnchor>(1U, "", "d", 2U), Hr ^ Hd, false, 1, 0},
      {"workload sum detail match-any", make<ZORWorkloadSumAnchor>(1U, "r", "d", 2U),
       make<ZORWorkloadSumAnchor>(1U, "r", "", 2U), Hr ^ Hd, false, 1, 0},
      {"workload sum vs detail", make<ZORWorkloadSumAnchor>(1U, "r", "d", 2U),
       make<ZORWorkloadDetailAnchor>(1U, "r", "d", "", "", 2U, 0U, 0), Hr ^ Hd, false, 0, 0},

      // Workload detail: four texts and the detail class in the hash.
      {"workload detail equal", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1), Hr ^ Hd ^ Ht ^ Hf ^ 1U, true, 1, 0},
      {"workload detail id is no key", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(7U, "r", "d", "t", "f", 2U, 3U, 1), Hr ^ Hd ^ Ht ^ Hf ^ 1U, true, 1, 0},
      {"workload detail type differs", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 5U, 3U, 1), Hr ^ Hd ^ Ht ^ Hf ^ 1U, false, 0, 0},
      {"workload detail class differs", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 3), Hr ^ Hd ^ Ht ^ Hf ^ 1U, false, 0, 0},
      {"workload detail delay differs", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 4U, 1), Hr ^ Hd ^ Ht ^ Hf ^ 1U, false, 0, 0},
      {"workload detail name differs", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(1U, "s", "d", "t", "f", 2U, 3U, 1), Hr ^ Hd ^ Ht ^ Hf ^ 1U, false, 0, 0},
      {"workload detail detail differs", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(1U, "r", "e", "t", "f", 2U, 3U, 1), Hr ^ Hd ^ Ht ^ Hf ^ 1U, false, 0, 0},
      {"workload detail third differs", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(1U, "r", "d", "u", "f", 2U, 3U, 1), Hr ^ Hd ^ Ht ^ Hf ^ 1U, false, 0, 0},
      {"workload detail fourth differs", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "g", 2U, 3U, 1), Hr ^ Hd ^ Ht ^ Hf ^ 1U, false, 0, 0},
      {"workload detail type match-any", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 0U, 3U, 1), Hr ^ Hd ^ Ht ^ Hf ^ 1U, false, 1, 0},
      {"workload detail class match-any", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 0), Hr ^ Hd ^ Ht ^ Hf ^ 1U, false, 1, 0},
      {"workload detail delay match-any", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 0U, 1), Hr ^ Hd ^ Ht ^ Hf ^ 1U, false, 1, 0},
      {"workload detail name match-any", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(1U, "", "d", "t", "f", 2U, 3U, 1), Hr ^ Hd ^ Ht ^ Hf ^ 1U, false, 1, 0},
      {"workload detail detail match-any", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(1U, "r", "", "t", "f", 2U, 3U, 1), Hr ^ Hd ^ Ht ^ Hf ^ 1U, false, 1, 0},
      {"workload detail third match-any", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(1U, "r", "d", "", "f", 2U, 3U, 1), Hr ^ Hd ^ Ht ^ Hf ^ 1U, false, 1, 0},
      {"workload detail fourth match-any", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "", 2U, 3U, 1), Hr ^ Hd ^ Ht ^ Hf ^ 1U, false, 1, 0},
      {"workload detail every key match-any", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "t", "f", 2U, 3U, 1),
       make<ZORWorkloadDetailAnchor>(0U, "", "", "", "", 0U, 0U, 0), Hr ^ Hd ^ Ht ^ Hf ^ 1U, false, 1, 0},
      {"workload detail vs sum", make<ZORWorkloadDetailAnchor>(1U, "r", "d", "", "", 2U, 0U, 0),
       make<ZORWorkloadSumAnchor>(1U, "r", "d", 2U), Hr ^ Hd, false, 0, 0},

      // HTTP: H(name) ^ H(second); can be specific.
      {"HTTP equal", make<ZORHTTPAnchor>("n", "s"), make<ZORHTTPAnchor>("n", "s"), Hn ^ Hs, true, 1, 1},
      {"HTTP name differs", make<ZORHTTPAnchor>("n", "s"), make<ZORHTTPAnchor>("m", "s"), Hn ^ Hs, false, 0, 1},
      {"HTTP second differs", make<ZORHTTPAnchor>("n", "s"), make<ZORHTTPAnchor>("n", "t"), Hn ^ Hs, false, 0, 1},
      {"HTTP name match-any", make<ZORHTTPAnchor>("n", "s"), make<ZORHTTPAnchor>("", "s"), Hn ^ Hs, false, 1, 0},
      {"HTTP second match-any", make<ZORHTTPAnchor>("n", "s"), make<ZORHTTPAnchor>("n", ""), Hn ^ Hs, false, 1, 0},
      {"HTTP vs method summary", make<ZORHTTPAnchor>("n", "s"), make<ZORMethodSummaryAnchor>("n", "s", "x"), Hn ^ Hs,
       false, 0, 1},

      // Data source: the id is no key; never specific.
      {"data source equal", make<ZORDataSourceAnchor>(1U, "d"), make<ZORDataSourceAnchor>(1U, "d"), Hd, true, 1, 0},
      {"data source id is no key", make<ZORDataSourceAnchor>(1U, "d"), make<ZORDataSourceAnchor>(2U, "d"), Hd, true,
       1, 0},
      {"data source name differs", make<ZORDataSourceAnchor>(1U, "d"), make<ZORDataSourceAnchor>(1U, "e"), Hd, false,
       0, 0},
      {"data source name match-any", make<ZORDataSourceAnchor>(1U, "d"), make<ZORDataSourceAnchor>(1U, ""), Hd, false,
       1, 0},
      {"data source vs MQ", make<ZORDataSourceAnchor>(1U, "d"), make<ZORMQAccessAnchor>(1U, "d", ""), Hd, false, 0,
       0},

      // MQ access: H(first) ^ H(second).
      {"MQ equal", make<ZORMQAccessAnchor>(1U, "f", "s"), make<ZORMQAccessAnchor>(1U, "f", "s"), Hf ^ Hs, true, 1, 0},
      {"MQ id is no key", make<ZORMQAccessAnchor>(1U, "f", "s"), make<ZORMQAccessAnchor>(2U, "f", "s"), Hf ^ Hs, true,
       1, 0},
      {"MQ first differs", make<ZORMQAccessAnchor>(1U, "f", "s"), make<ZORMQAccessAnchor>(1U, "g", "s"), Hf ^ Hs,
       false, 0, 0},
      {"MQ second differs", make<ZORMQAccessAnchor>(1U, "f", "s"), make<ZORMQAccessAnchor>(1U, "f", "t"), Hf ^ Hs,
       false, 0, 0},
      {"MQ first match-any", make<ZORMQAccessAnchor>(1U, "f", "s"), make<ZORMQAccessAnchor>(1U, "", "s"), Hf ^ Hs,
       false, 1, 0},
      {"MQ second match-any", make<ZORMQAccessAnchor>(1U, "f", "s"), make<ZORMQAccessAnchor>(1U, "f", ""), Hf ^ Hs,
       false, 1, 0},
      {"MQ vs PNX", make<ZORMQAccessAnchor>(1U, "f", "s"), make<ZORPNXSummaryAnchor>(1U, "f", "s", ""), Hf ^ Hs,
       false, 0, 0},

      // PNX summary: the third text is out of the hash.
      {"PNX equal", make<ZORPNXSummaryAnchor>(1U, "f", "s", "t"), make<ZORPNXSummaryAnchor>(1U, "f", "s", "t"),
       Hf ^ Hs, true, 1, 0},
      {"PNX id is no key", make<ZORPNXSummaryAnchor>(1U, "f", "s", "t"), make<ZORPNXSummaryAnchor>(2U, "f", "s", "t"),
       Hf ^ Hs, true, 1, 0},
      {"PNX first differs", make<ZORPNXSummaryAnchor>(1U, "f", "s", "t"),
       make<ZORPNXSummaryAnchor>(1U, "g", "s", "t"), Hf ^ Hs, false, 0, 0},
      {"PNX second differs", make<ZORPNXSummaryAnchor>(1U, "f", "s", "t"),
       make<ZORPNXSummaryAnchor>(1U, "f", "r", "t"), Hf ^ Hs, false, 0, 0},
      {"PNX third differs, same hash", make<ZORPNXSummaryAnchor>(1U, "f", "s", "u"),
       make<ZORPNXSummaryAnchor>(1U, "f", "s", "t"), Hf ^ Hs, false, 0, 0},
      {"PNX first match-any", make<ZORPNXSummaryAnchor>(1U, "f", "s", "t"),
       make<ZORPNXSummaryAnchor>(1U, "", "s", "t"), Hf ^ Hs, false, 1, 0},
      {"PNX second match-any", make<ZORPNXSummaryAnchor>(1U, "f", "s", "t"),
       make<ZORPNXSummaryAnchor>(1U, "f", "", "t"), Hf ^ Hs, false, 1, 0},
      {"PNX third match-any", make<ZORPNXSummaryAnchor>(1U, "f", "s", "t"),
       make<ZORPNXSummaryAnchor>(1U, "f", "s", ""), Hf ^ Hs, false, 1, 0},
      {"PNX vs MQ", make<ZORPNXSummaryAnchor>(1U, "f", "s", ""), make<ZORMQAccessAnchor>(1U, "f", "s"), Hf ^ Hs,
       false, 0, 0},

      // Method summary: the second text is out of the hash.
      {"method summary equal", make<ZORMethodSummaryAnchor>("n", "f", "s"), make<ZORMethodSummaryAnchor>("n", "f", "s"),
       Hn ^ Hf, true, 1, 1},
      {"method summary name differs", make<ZORMethodSummaryAnchor>("n", "f", "s"),
       make<ZORMethodSummaryAnchor>("m", "f", "s"), Hn ^ Hf, false, 0, 1},
      {"method summary first differs", make<ZORMethodSummaryAnchor>("n", "f", "s"),
       make<ZORMethodSummaryAnchor>("n", "g", "s"), Hn ^ Hf, false, 0, 1},
      {"method summary second differs, same hash", make<ZORMethodSummaryAnchor>("n", "f", "t"),
       make<ZORMethodSummaryAnchor>("n", "f", "s"), Hn ^ Hf, false, 0, 1},
      {"method summary name match-any", make<ZORMethodSummaryAnchor>("n", "f", "s"),
       make<ZORMethodSummaryAnchor>("", "f", "s"), Hn ^ Hf, false, 1, 0},
      {"method summary first match-any", make<ZORMethodSummaryAnchor>("n", "f", "s"),
       make<ZORMethodSummaryAnchor>("n", "", "s"), Hn ^ Hf, false, 1, 0},
      {"method summary second match-any", make<ZORMethodSummaryAnchor>("n", "f", "s"),
       make<ZORMethodSummaryAnchor>("n", "f", ""), Hn ^ Hf, false, 1, 0},
      {"method summary vs type-37 method", make<ZORMethodSummaryAnchor>("n", "f", "s"),
       make<ZORMethodAnchor>(1U, "n", "f", "s"), Hn ^ Hf, false, 0, 0},

      // Allocation-failure detail: 29 x (551 + id) + second; the id is a key.
      {"AF detail equal", make<ZORAFDetailAnchor>(1U, 2U), make<ZORAFDetailAnchor>(1U, 2U), 16010U, true, 1, 0},
      {"AF detail id differs", make<ZORAFDetailAnchor>(1U, 2U), make<ZORAFDetailAnchor>(3U, 2U), 16010U, false, 0, 0},
      {"AF detail second differs", make<ZORAFDetailAnchor>(1U, 2U), make<ZORAFDetailAnchor>(1U, 3U), 16010U, false, 0,
       0},
      {"AF detail id match-any", make<ZORAFDetailAnchor>(1U, 2U), make<ZORAFDetailAnchor>(0U, 2U), 16010U, false, 1,
       0},
      {"AF detail second match-any", make<ZORAFDetailAnchor>(1U, 2U), make<ZORAFDetailAnchor>(1U, 0U), 16010U, false,
       1, 0},
      {"AF detail vs GC detail", make<ZORAFDetailAnchor>(1U, 2U), make<ZORGCDetailAnchor>(1U, 2U, 0U), 16010U, false,
       0, 0},

      // Collection-cycle detail: 29 x (29 x (551 + id) + second) + third.
      {"GC detail equal", make<ZORGCDetailAnchor>(1U, 2U, 3U), make<ZORGCDetailAnchor>(1U, 2U, 3U), 464293U, true, 1,
       0},
      {"GC detail id differs", make<ZORGCDetailAnchor>(1U, 2U, 3U), make<ZORGCDetailAnchor>(4U, 2U, 3U), 464293U,
       false, 0, 0},
      {"GC detail second differs", make<ZORGCDetailAnchor>(1U, 2U, 3U), make<ZORGCDetailAnchor>(1U, 4U, 3U), 464293U,
       false, 0, 0},
      {"GC detail third differs", make<ZORGCDetailAnchor>(1U, 2U, 3U), make<ZORGCDetailAnchor>(1U, 2U, 4U), 464293U,
       false, 0, 0},
      {"GC detail id match-any", make<ZORGCDetailAnchor>(1U, 2U, 3U), make<ZORGCDetailAnchor>(0U, 2U, 3U), 464293U,
       false, 1, 0},
      {"GC detail second match-any", make<ZORGCDetailAnchor>(1U, 2U, 3U), make<ZORGCDetailAnchor>(1U, 0U, 3U),
       464293U, false, 1, 0},
      {"GC detail third match-any", make<ZORGCDetailAnchor>(1U, 2U, 3U), make<ZORGCDetailAnchor>(1U, 2U, 0U), 464293U,
       false, 1, 0},
      {"GC detail vs AF detail", make<ZORGCDetailAnchor>(1U, 2U, 0U), make<ZORAFDetailAnchor>(1U, 2U), 16010U * 29U,
       false, 0, 0},

      // Overview: hash = id; empty name, never specific.
      {"overview equal", make<ZORAppSrvOverviewAnchor>(1U, "f", "s"), make<ZORAppSrvOverviewAnchor>(1U, "f", "s"), 1U,
       true, 1, 0},
      {"overview id differs", make<ZORAppSrvOverviewAnchor>(1U, "f", "s"), make<ZORAppSrvOverviewAnchor>(2U, "f", "s"),
       1U, false, 0, 0},
      {"overview first differs", make<ZORAppSrvOverviewAnchor>(1U, "f", "s"),
       make<ZORAppSrvOverviewAnchor>(1U, "g", "s"), 1U, false, 0, 0},
      {"overview second differs", make<ZORAppSrvOverviewAnchor>(1U, "f", "s"),
       make<ZORAppSrvOverviewAnchor>(1U, "f", "t"), 1U, false, 0, 0},
      {"overview id match-any", make<ZORAppSrvOverviewAnchor>(1U, "f", "s"),
       make<ZORAppSrvOverviewAnchor>(0U, "f", "s"), 1U, false, 1, 0},
      {"overview first match-any", make<ZORAppSrvOverviewAnchor>(1U, "f", "s"),
       make<ZORAppSrvOverviewAnchor>(1U, "", "s"), 1U, false, 1, 0},
      {"overview second match-any", make<ZORAppSrvOverviewAnchor>(1U, "f", "s"),
       make<ZORAppSrvOverviewAnchor>(1U, "f", ""), 1U, false, 1, 0},
      {"overview vs GC", make<ZORAppSrvOverviewAnchor>(1U, "f", "s"), make<ZORGCAnchor>(1U), 1U, false, 0, 0},

      // Key/value properties: the id is dropped; same class as this object.
      {"property part", make<ZORHXSKeyValuePropertyAnchor>(5U, "n"), make<ZORHXSKeyValuePropertyAnchor>(6U, "n"), Hn,
       true, 1, 0},
      {"env var id is dropped", make<ZORHXSEnvVarsAnchor>(42U, "n"), make<ZORHXSEnvVarsAnchor>(7U, "n"), Hn, true, 1,
       0},
      {"env var name differs", make<ZORHXSEnvVarsAnchor>(42U, "n"), make<ZORHXSEnvVarsAnchor>(42U, "m"), Hn, false, 0,
       0},
      {"env var name match-any", make<ZORHXSEnvVarsAnchor>(42U, "n"), make<ZORHXSEnvVarsAnchor>(0U, ""), Hn, false, 1,
       0},
      {"env var vs JVM property", make<ZORHXSEnvVarsAnchor>(1U, "n"), make<ZORHXSJavaPropertyAnchor>(1U, "n"), Hn,
       false, 0, 0},
      {"JVM property equal", make<ZORHXSJavaPropertyAnchor>(1U, "n"), make<ZORHXSJavaPropertyAnchor>(2U, "n"), Hn,
       true, 1, 0},
      {"JVM property name differs", make<ZORHXSJavaPropertyAnchor>(1U, "n"), make<ZORHXSJavaPropertyAnchor>(1U, "N"),
       Hn, false, 0, 0},
      {"JVM property name match-any", make<ZORHXSJavaPropertyAnchor>(1U, "n"), make<ZORHXSJavaPropertyAnchor>(1U, ""),
       Hn, false, 1, 0},
      {"JVM property vs env var", make<ZORHXSJavaPropertyAnchor>(1U, "n"), make<ZORHXSEnvVarsAnchor>(1U, "n"), Hn,
       false, 0, 0},
      {"overview parent, profiler rules", make<ZORHxs35ResourceAnchor>(39, "n", 5U),
       make<ZORHxs35ResourceAnchor>(39, "n", 5U), 5U, true, 1, 1},
  };
  // The shared row sets follow the hand-written rows. No row depends on another, so order affects
  // only the trace labels and the pair indices in the last test's messages.
  append(rows, namedRows<ZORCacheAnchor>("cache"));
  append(rows, namedRows<ZORORBAnchor>("ORB"));
  append(rows, namedRows<ZORWLMClientAnchor>("WLM client"));
  append(rows, namedRows<ZORWLMServerAnchor>("WLM server"));
  // Nine classes take the summary-key shape, with the hash from the name alone. The container
  // family among them also has hand-written rows, where equal keys across container, transaction
  // and object pool are still unequal.
  append(rows, summaryRows<ZORContainerAnchor>("container"));
  append(rows, summaryRows<ZORContainerTransactionAnchor>("transaction"));
  append(rows, summaryRows<ZORObjectPoolAnchor>("object pool"));
  // DB connection has no hand-written rows, so these eight cases are its only key checks in this
  // table.
  append(rows, summaryRows<ZORDBConnectionAnchor>("DB connection"));
  // Cache template, ORB interceptor and servlet sessions likewise rely on these shared rows alone.
  append(rows, summaryRows<ZORCacheTemplateAnchor>("cache template"));
  append(rows, summaryRows<ZORJ2CPoolAnchor>("J2C pool"));
  append(rows, summaryRows<ZORORBInterceptorAnchor>("ORB interceptor"));
  append(rows, summaryRows<ZORServletSessionsAnchor>("servlet sessions"));
  append(rows, summaryRows<ZORThreadPoolAnchor>("thread pool"));
  // Each key-less class gets one equal row. The hand-written rows check that different key-less
  // classes stay unequal.
  append(rows, keylessRows<ZORMessagesAnchor>("messages"));
  append(rows, keylessRows<ZORServerRequestSummaryAnchor>("server request summary"));
  append(rows, keylessRows<ZORQZMailAnchor>("Quaystead mail"));
  append(rows, keylessRows<ZORQZImapAnchor>("Quaystead IMAP"));
  append(rows, keylessRows<ZORQZPopAnchor>("Quaystead POP"));
  append(rows, keylessRows<ZORQZQueueManagerAnchor>("Quaystead queue manager"));
  return rows;
}

// Runs every row through all four key methods. SCOPED_TRACE names the row, so a failing case is
// found by its label rather than its index.
TEST(AnchorKeys, EveryClassFollowsItsKeyRules) {
  for (const KeyCase& row : keyCases()) {
    SCOPED_TRACE(row.what);
    // For AF detail (1, 2): 29 x (551 + 1) + 2 = 16010. GC detail (1, 2, 0) is 29 x 16010 + 0 =
    // 464290, the row written 16010U * 29U. Workload detail with detail class 1 adds that class
    // into the text hashes: Hr ^ Hd ^ Ht ^ Hf ^ 1.
    EXPECT_EQ(row.stored->hash(), row.hash);
    // The check runs in one direction only, with stored as the receiver. "app server no class
    // test" is equal because ZORAppServerAnchor accepts a plain anchor of its type and name, and
    // nothing is claimed about the reverse. "type-37 pattern vs type-11 method" is unequal because
    // the sample types differ, even though every key value agrees.
    EXPECT_EQ(row.stored->isEqual(row.other.get()), row.equal);
    // other is the pattern: its empty texts, and its zero numbers in classes where 0 is match-any,
    // are skipped. "method second match-any, still specific" matches while isSpecific is 1, so a
    // match through a wildcard does not force isSpecific to 0.
    EXPECT_EQ(row.stored->doesItMatch(*row.other), row.match);
    // Read from other rather than stored, because the pattern's wildcards decide it. Servlet,
    // thread, GC, workload sum and detail, data source, MQ, PNX and overview anchors report 0 even
    // with every key set.
    EXPECT_EQ(row.other->isSpecific(), row.specific);
    // Equal anchors must land in one bucket.
    if (row.equal) {
      // For "workload sum id is no key", ids 9 and 1 both hash to Hr ^ Hd.
      EXPECT_EQ(row.other->hash(), row.hash);
    }
  }
}

// Each case goes through the static text hash and through a cache anchor of that name, so the
// anchor's hash is checked to be the plain text hash.
TEST(AnchorKeys, TextHashReadsFourBytesFromEachEndAsUnsigned) {
  const struct {
    std::string_view text;
    unsigned hash;
  } cases[] = {
      {"", 0U},
      {"a", 0x61000000U},
      {"ab", 0x61620000U},
      {"abc", 0x61626300U},
      {"abcd", 0x61626364U},
      {"abcde", 0x03010701U},
      {"abcdefgh", 0x0404040CU},
      {"\xC3\xA9", 0xC3A90000U},
      // The hash stops at the first zero byte.
      {std::string_view("ab\0cd", 5), 0x61620000U},
  };
  // Texts of up to four bytes are packed from the high byte. A longer text gives its first four
  // bytes XOR its last four: "abcde" is 0x61626364 ^ 0x62636465 = 0x03010701, and "abcdefgh" is
  // 0x61626364 ^ 0x65666768 = 0x0404040C. "\xC3\xA9" gives 0xC3A90000, so bytes above 0x7F are not
  // sign-extended.
  for (const auto& c : cases) {
    // std::string copies the view by its length, so the trace for the zero-byte case holds all
    // five bytes.
    SCOPED_TRACE(std::string(c.text));
    // The string_view carries its length of 5, yet the zero-byte case hashes like "ab".
    EXPECT_EQ(ZORResourceAnchor::createHashKey(c.text), c.hash);
    // The same text reaches the cache anchor's text constructor, and its hash must equal the
    // static result.
    EXPECT_EQ(ZORCacheAnchor(c.text).hash(), c.hash);
  }
  // A null const char* hashes to 0, like the empty text. The cast picks the pointer overload.
  EXPECT_EQ(ZORResourceAnchor::createHashKey(static_cast<const char*>(nullptr)), 0U);
}

// Texts are byte strings: keys that differ after a zero byte hash alike but
// are different anchors.
TEST(AnchorKeys, EmbeddedZeroBytesAreComparedButNotHashed) {
  // Each view has length 3, so the zero byte and the letter after it are part of the key. The
  // virtual host and servlet name differ between stored and other only after the zero.
  const ZORServletAnchor stored(std::string_view("v\0x", 3), "a", std::string_view("s\0x", 3), "j", 1U);
  const ZORServletAnchor other(std::string_view("v\0y", 3), "a", std::string_view("s\0y", 3), "j", 1U);
  const ZORServletAnchor same(std::string_view("v\0x", 3), "a", std::string_view("s\0x", 3), "j", 1U);
  // The hash stops at the zero byte, so "s\0x" and "s\0y" both hash as "s", and the servlet hash
  // is H("a") ^ H("s").
  EXPECT_EQ(stored.hash(), other.hash());
  EXPECT_EQ(stored.hash(), Ha ^ Hs);
  // isEqual compares whole byte strings, so the bytes after the zero make these two unequal.
  EXPECT_FALSE(stored.isEqual(&other));
  EXPECT_EQ(stored.doesItMatch(other), 0);
  EXPECT_TRUE(stored.isEqual(&same));
  // The stored virtual host keeps all three bytes.
  EXPECT_EQ(stored.getVirtualHost().size(), 3U);
  // The table's digest reads every byte.
  ZORAnchorKeys a, b, c;
  // zorAnchorKeysOf fills its out-parameter with the anchor's listed keys and reports whether it
  // could. ASSERT stops here before any unfilled record is digested.
  ASSERT_TRUE(zorAnchorKeysOf(stored, a) && zorAnchorKeysOf(other, b) && zorAnchorKeysOf(same, c));
  // Unlike hash(), the digest covers the bytes after the zero, so the unequal servlets digest
  // differently while the equal pair digests alike.
  EXPECT_NE(zorAnchorKeysDigest(a), zorAnchorKeysDigest(b));
  EXPECT_EQ(zorAnchorKeysDigest(a), zorAnchorKeysDigest(c));
}

// The one list of anchor classes and their key fields against each class's
// own isEqual: every class of the rows above has its entry and every entry
// a class among them; equal anchors digest alike (one bucket); and equality
// of the listed keys is isEqual's answer for every pair of one class and
// sample type, so a lookup by a sample's keys finds what a lookup by the
// anchor it builds finds. Pairs: the rows' anchors, and for every class
// anchors built from few texts and numbers, so that many are equal. Rules
// without a class test make some pairs equal one way only (a plain anchor
// equals a servlet of its name, never the other way); no table can keep
// those in one bucket, and none stores a plain anchor beside another class.
TEST(AnchorKeys, TheKeyListAgreesWithEveryClasssEquality) {
  // The anchor pool: both sides of every key row, then generated anchors for every class.
  std::vector<Anchor> anchors;
  for (const KeyCase& row : keyCases()) {
    anchors.push_back(row.stored);
    anchors.push_back(row.other);
  }
  // A fixed seed makes the generated anchors, and so the pair indices in failure messages, the
  // same on every run.
  std::mt19937 random(45);
  // Only three texts, one of them empty, so generated anchors often repeat each other's keys and
  // give many equal pairs.
  const char* texts[] = {"", "a", "b"};
  // anchorspread::makers supplies one builder per class that turns a Keys value into an anchor.
  for (const anchorspread::Maker& maker : anchorspread::makers()) {
    // Forty anchors are generated for each builder.
    for (int i = 0; i < 40; ++i) {
      anchorspread::Keys keys;
      // Each t entry gets one of the three texts.
      for (auto& t : keys.t) t = texts[random() % 3];
      // Each n entry gets 0, 1 or 2. Since 0 is match-any for several numeric keys, some generated
      // anchors are unspecific.
      for (auto& n : keys.n) n = random() % 3;
      // The builder returns a new object, and the shared_ptr takes ownership of it.
      anchors.push_back(Anchor(maker.make(keys)));
    }
  }
  // Class ids seen among the anchors, used to show that every entry in the class list is
  // exercised.
  std::set<unsigned short> seen;
  // Keys and digests are computed once per anchor and then reused by index in the pair loop below.
  std::vector<ZORAnchorKeys> keysOf(anchors.size());
  std::vector<std::uint64_t> digests(anchors.size());
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    // Every anchor's class must have an entry, and the message prints the class id in hex when one
    // does not.
    ASSERT_TRUE(zorAnchorKeysOf(*anchors[i], keysOf[i])) << "class " << std::hex << anchors[i]->isA();
    // The record must carry the anchor's own class id and sample type.
    EXPECT_EQ(keysOf[i].classId, anchors[i]->isA());
    EXPECT_EQ(keysOf[i].sampleType, anchors[i]->getSampleType());
    // The digest of the filled record; the pair loop requires anchors that are equal both ways to
    // digest alike.
    digests[i] = zorAnchorKeysDigest(keysOf[i]);
    seen.insert(anchors[i]->isA());
  }
  int count = 0;
  // Returns the list and passes its length back through count.
  const ZORAnchorClassKeys* list = zorAnchorClassList(count);
  // 42 entries, as many as the distinct concrete class ids in the class-table test.
  EXPECT_EQ(count, 42);
  for (int c = 0; c < count; ++c) {
    // Lookup by id must return a pointer to this very entry. If two entries shared an id, the
    // second would fail here.
    EXPECT_EQ(zorAnchorClassKeys(list[c].classId), &list[c]);
    // Each listed class must appear among the row anchors or the generated ones.
    EXPECT_TRUE(seen.count(list[c].classId)) << "no anchor of class " << std::hex << list[c].classId;
  }
  // Id 0 has no entry.
  EXPECT_EQ(zorAnchorClassKeys(0), nullptr);
  // An id outside the list gives nullptr rather than a neighbouring entry.
  EXPECT_EQ(zorAnchorClassKeys(0x7FDC), nullptr);  // the table's own id

  // Counts pairs that are equal in both directions, with i == j included.
  int equalPairs = 0;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    for (std::size_t j = 0; j < anchors.size(); ++j) {
      const ZORResourceAnchor& stored = *anchors[i];
      const ZORResourceAnchor& other = *anchors[j];
      // Key equality is only defined within one sample type, so pairs across types are skipped.
      // The type-11 and type-37 methods, for example, are never compared here.
      if (stored.getSampleType() != other.getSampleType()) continue;
      const bool equal = stored.isEqual(&other);
      // Both directions are required, because one-way equalities that cross classes cannot share a
      // bucket with both sides.
      if (equal && other.isEqual(&stored)) {
        ++equalPairs;
        // ASSERT ends the test at the first pair that lands in different buckets, instead of
        // reporting every such pair.
        ASSERT_EQ(digests[i], digests[j]) << "class " << std::hex << stored.isA() << " and " << other.isA();
      }
      // Within one class, zorAnchorHasKeys, applied to stored and other's key record, must give
      // stored.isEqual(&other) exactly, whether that answer is true or false.
      if (stored.isA() == other.isA()) {
        ASSERT_EQ(zorAnchorHasKeys(stored, keysOf[j]), equal) << "class " << std::hex << stored.isA() << " pair "
                                                              << std::dec << i << " " << j;
      }
    }
  }
  // A floor on equal pairs, so the digest check is not passed by having almost nothing equal to
  // compare. Self pairs count toward it.
  EXPECT_GT(equalPairs, 2000);
}

}  // namespace
