// The shape every concrete sample shares, written once. A member is a short
// class of constants (its type, name, trace unit, key lists, keyword table,
// interval flag and resource-name key) plus a one-line anchor maker and the
// few overrides of its own; this template supplies the rest:
//
//   class ZORCacheSample : public SampleFamily<ZORCacheSample> {
//    public:
//     static constexpr SampleType Type = 67;
//     static constexpr std::string_view ClassName = "ZORCacheSample";
//     static constexpr const char* Unit = "ZORCCASA";
//     static constexpr unsigned CacheSampleIntKeys[] = {1200, 1201, 1202, 1203};
//     static constexpr int NumCacheSampleIntKeys = 4;
//     static constexpr int CacheSampleStringKeys[] = {6};
//     static constexpr EPMKeywordTable KeywordTable[] = {{"cont_name", 6}, ..., {nullptr, 0}};
//     static constexpr ZORSampleColumns Columns{4, 1, 5};  // Keys and Words of the member table
//     static constexpr const auto& IntKeys = CacheSampleIntKeys;
//     static constexpr const auto& StringKeys = CacheSampleStringKeys;
//     static constexpr int ResourceNameKey = 6;
//     ZORResourceAnchor* makeAnchor() const { return new ZORCacheAnchor(textView(6)); }
//    private:
//     friend SampleFamily;
//     std::array<std::string, 1> texts_{};  // one per held string key, in its order
//   };
//
// A member derived from another member (the servlet) inherits its
// constants, so it declares every one of them anew.
//
// What a member may declare besides the required Type, ClassName, Unit,
// IntKeys, StringKeys and Columns:
//   HeldStringKeys  the string keys whose text this class holds itself, in
//                   object order; default: all of StringKeys. Keys listed in
//                   StringKeys but not held here go to Base (key 6 of the EJB
//                   base, 701/702 of the workload base, the application part
//                   of the servlet); zorsamples::NoHeldKeys for none. A class
//                   holding any declares its text members as texts_, a
//                   std::array<std::string, N> with one string per held key
//                   in that order, and befriends its SampleFamily. They sit
//                   in the member rather than here because their count must
//                   be known before the member is complete; its implicit
//                   copy and assignment copy them after the base part.
//   KeywordTable    rows ended by {nullptr, 0}; none means Base's (null for
//                   ZORSample): the sample takes nothing from keyword text.
//   Interval        the isIntervalSample answer; none means Base's.
//   ResourceNameKey the held key whose text getResourceName returns; none
//                   means Base's answer.
//   makeAnchor()    a new anchor owned by the caller; none means no anchor.
//
// The placement array of each class is computed at compile time and never
// written, so there is no first-use build, lock or allocation, and every
// thread sees the same array from the start.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "model/AnchorKeys.h"
#include "platform/Trace.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/OwnSizeText.h"
#include "runtime/TraceScope.h"
#include "transport/HXSKeyValueSample.h"
#include "transport/KeyTable.h"
#include "transport/Sample.h"

class ZORResourceAnchor;

// The Keys and Words columns of a member's row in the member table: numeric
// and string keys of the class's own lists, keyword rows without the closing
// row (0 for a class without a keyword table).
struct ZORSampleColumns {
  int intKeys;
  int stringKeys;
  int words;
};

namespace zorsamples {

// A string literal as a template argument, for trace names built at compile time.
template <std::size_t N>
struct Literal {
  char text[N];
  constexpr Literal(const char (&s)[N]) {  // NOLINT: implicit on purpose
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

// "<ClassName><suffix>" as a static, NUL-terminated array.
template <class Derived, Literal Suffix>
inline constexpr auto TraceName = [] {
  constexpr std::string_view name = Derived::ClassName;
  std::array<char, name.size() + sizeof(Suffix.text)> out{};
  for (std::size_t i = 0; i < name.size(); ++i) out[i] = name[i];
  for (std::size_t i = 0; i < sizeof(Suffix.text); ++i) out[name.size() + i] = Suffix.text[i];
  return out;
}();

// Whether a key id may be used with a member: inside the key table, and not
// one of the two keys (time and duration) that live outside the entries.
constexpr bool isMemberKey(long long key) {
  return key >= 1 && key < ZORNumKeyIds && key != ZORSample::SampleTimeKey && key != ZORSample::DurationKey;
}

// No held string keys: the class's string keys all belong to Base.
using NoHeldKeys = std::array<int, 0>;

template <class Keys>
constexpr bool validDistinctKeys(const Keys& keys) {
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    if (!isMemberKey(static_cast<long long>(keys[i]))) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (keys[j] == keys[i]) return false;
  }
  return true;
}

template <class Keys>
constexpr bool listHolds(const Keys& keys, long long key) {
  for (auto k : keys)
    if (static_cast<long long>(k) == key) return true;
  return false;
}

// A keyword table is well formed when only its last row is the closing row
// and every other row names a member key.
template <std::size_t N>
constexpr bool wellFormedKeywordTable(const ZORSample::EPMKeywordTable (&rows)[N]) {
  if (N == 0 || rows[N - 1].keyword != nullptr || rows[N - 1].key != 0) return false;
  for (std::size_t i = 0; i + 1 < N; ++i)
    if (rows[i].keyword == nullptr || !isMemberKey(static_cast<long long>(rows[i].key))) return false;
  return true;
}

// createKeyPlacementArray's rule, at compile time.
template <std::size_t N>
constexpr ZORSample::KeyPlacementArray placementOf(const unsigned (&keys)[N]) {
  ZORSample::KeyPlacementArray array{};
  for (std::size_t i = 0; i < N; ++i) {
    const unsigned key = keys[i];
    if (key == ZORSample::SampleTimeKey || key == ZORSample::DurationKey ||
        key >= static_cast<unsigned>(ZORNumKeyIds))
      continue;
    array[key] = static_cast<int>(i) + 1;
  }
  return array;
}

template <class D>
concept HasHeldStringKeys = requires { D::HeldStringKeys; };
template <class D>
concept HasKeywordTable = requires { D::KeywordTable; };
template <class D>
concept HasInterval = requires { D::Interval; };
template <class D>
concept HasResourceNameKey = requires { D::ResourceNameKey; };
template <class D>
concept MakesAnchor = requires(const D& d) {
  { d.makeAnchor() } -> std::convertible_to<ZORResourceAnchor*>;
};
template <class D>
concept DescribesAnchor = requires(const D& d, ZORAnchorKeys& keys) {
  { d.anchorKeys(keys) } -> std::same_as<bool>;
};

}  // namespace zorsamples

template <class Derived, class Base = ZORSample>
class SampleFamily : public Base {
 public:
  using typename ZORSample::EPMKeywordTable;
  using typename ZORSample::SampleType;

  // The sample base with the class's numeric keys, one absent entry each.
  // ZORHXSKeyValueSample brings its own lists, which its members use unchanged.
  SampleFamily()
    requires(!std::is_base_of_v<ZORHXSKeyValueSample, Base>)
      : Base(static_cast<unsigned>(std::size(Derived::IntKeys)), Derived::IntKeys) {
    static_assert(checked());
  }
  SampleFamily()
    requires(std::is_base_of_v<ZORHXSKeyValueSample, Base>)
      : Base() {
    static_assert(checked());
  }

  // The base part first; the member's implicit copy then copies its texts.
  SampleFamily(const SampleFamily& other) : Base(other) {
    ZORTraceScope scope(unit(), __LINE__, name<" copy constructor">(), ZORAgentEnvironment::TraceBookkeeping);
  }

  SampleFamily& operator=(const SampleFamily& other) {
    ZORTraceScope scope(unit(), __LINE__, name<" assignment operator">(), ZORAgentEnvironment::TraceBookkeeping);
    if (this != &other) Base::operator=(other);
    return *this;
  }

  ~SampleFamily() override = default;

  int getNumStringKeys() const override {
    ZORTraceScope scope(unit(), __LINE__, name<"::getNumStringKeys">(), ZORAgentEnvironment::TraceBookkeeping);
    return static_cast<int>(std::size(Derived::StringKeys));
  }

  void stringKeys(int* keys) const override {
    ZORTraceScope scope(unit(), __LINE__, name<"::stringKeys">(), ZORAgentEnvironment::TraceBookkeeping);
    for (int key : Derived::StringKeys) *keys++ = key;
  }

  // A key this class holds sets its text (null is empty); any other goes to Base.
  void saveStringData(int key, const char* value) override {
    ZORTraceScope scope(unit(), __LINE__, name<"::saveStringData">(), ZORAgentEnvironment::TraceBookkeeping);
    if (std::string* held = heldText(key)) {
      ZOROwnSizeText::assign(*held, value);
      return;
    }
    Base::saveStringData(key, value);
  }

  // saveStringData's result, keeping the decoded string rather than copying it.
  void takeStringData(int key, std::string&& value) override {
    ZORTraceScope scope(unit(), __LINE__, name<"::saveStringData">(), ZORAgentEnvironment::TraceBookkeeping);
    if (std::string* held = heldText(key)) {
      // Stored as its C text would be: up to the first zero byte, in a block
      // of that size whatever padding followed it.
      ZOROwnSizeText::take(*held, std::move(value));
      return;
    }
    Base::takeStringData(key, std::move(value));
  }

  std::string getStringData(int key) const override {
    ZORTraceScope scope(unit(), __LINE__, name<"::getStringData">(), ZORAgentEnvironment::TraceBookkeeping);
    return text(key);
  }

  ZORSample* clone() const override {
    ZORTraceScope scope(unit(), __LINE__, name<"::clone">(), ZORAgentEnvironment::TraceBookkeeping);
    return new Derived(self());
  }

  bool assignSameClass(const ZORSample& other) override {
    // A class derived from Derived is a class of its own: its members would
    // not be assigned here.
    if (typeid(*this) != typeid(Derived) || typeid(other) != typeid(Derived)) return false;
    static_cast<Derived&>(*this) = static_cast<const Derived&>(other);
    return true;
  }

  const EPMKeywordTable* getEPMKeywordTable() const override {
    ZORTraceScope scope(unit(), __LINE__, name<"::getEPMKeywordTable">(), ZORAgentEnvironment::TraceBookkeeping);
    if constexpr (zorsamples::HasKeywordTable<Derived>)
      return Derived::KeywordTable;
    else
      return Base::getEPMKeywordTable();
  }

  const int* getKeyPlacementArray() const override {
    ZORTraceScope scope(unit(), __LINE__, name<"::getKeyPlacementArray">(),
                        ZORAgentEnvironment::TraceBookkeeping);
    return pKeyPlacementArray.data();
  }

  SampleType getSampleType() const override {
    ZORTraceScope scope(unit(), __LINE__, name<"::getSampleType">(), ZORAgentEnvironment::TraceBookkeeping);
    return Derived::Type;
  }

  std::string getResourceName() const override {
    ZORTraceScope scope(unit(), __LINE__, name<"::getResourceName">(), ZORAgentEnvironment::TraceBookkeeping);
    if constexpr (zorsamples::HasResourceNameKey<Derived>)
      return text(Derived::ResourceNameKey);
    else
      return Base::getResourceName();
  }

  ZORResourceAnchor* getResourceAnchor() const override {
    ZORTraceScope scope(unit(), __LINE__, name<"::getResourceAnchor">(), ZORAgentEnvironment::TraceBookkeeping);
    if constexpr (zorsamples::MakesAnchor<Derived>)
      return self().makeAnchor();
    else
      return nullptr;
  }

  const std::string* getStringRef(int key) const override { return textRef(key); }

  std::size_t objectBytes() const override { return sizeof(Derived); }

  bool getAnchorKeys(ZORAnchorKeys& keys) const override {
    if constexpr (zorsamples::DescribesAnchor<Derived>)
      return self().anchorKeys(keys);
    else
      return ZORSample::getAnchorKeys(keys);
  }

  // The stored text of a string key, held here or by a Base of this family;
  // null when neither holds it.
  const std::string* textRef(int key) const {
    if (const std::string* held = const_cast<SampleFamily*>(this)->heldText(key)) return held;
    if constexpr (requires(const Base& base) { base.textRef(key); })
      return Base::textRef(key);
    else
      return nullptr;
  }

  int isIntervalSample() const override {
    ZORTraceScope scope(unit(), __LINE__, name<"::isIntervalSample">(), ZORAgentEnvironment::TraceBookkeeping);
    if constexpr (zorsamples::HasInterval<Derived>)
      return Derived::Interval ? 1 : 0;
    else
      return Base::isIntervalSample();
  }

  // The texts this class holds are added up where they lie; only a key of
  // Base's is asked for through textCostOf.
  std::size_t textCost(ZORTextMeasure measure) const override {
    // A class derived from Derived may list keys of its own.
    if (typeid(*this) != typeid(Derived)) return ZORSample::textCost(measure);
    std::size_t bytes = 0;
    for (const int key : Derived::StringKeys) {
      if (const std::string* held = const_cast<SampleFamily*>(this)->heldText(key))
        bytes += zorTextCost(measure, *held);
      else
        bytes += ZORSample::textCostOf(*this, key, measure);
    }
    return bytes;
  }

  // The 1-based value-entry position of a key in this class, 0 for a key it
  // lacks; every id outside 0..1490 (a negative int, a wire key above the
  // table) is a key it lacks. The one lookup for member code that maps keys.
  static constexpr int placementOf(long long key) {
    if (key < 0 || key >= ZORNumKeyIds) return 0;
    return pKeyPlacementArray[static_cast<std::size_t>(key)];
  }
  static constexpr bool carries(long long key) { return placementOf(key) != 0; }

  // The member's trace unit, shared by every operation of the class.
  static RAS1_Unit& unit() { return traceUnit_; }

  // "<ClassName><suffix>", a static text made at compile time.
  template <zorsamples::Literal Suffix>
  static constexpr const char* name() {
    return zorsamples::TraceName<Derived, Suffix>.data();
  }

  // Built at compile time from IntKeys by createKeyPlacementArray's rule;
  // never written.
  inline static constinit const ZORSample::KeyPlacementArray pKeyPlacementArray =
      zorsamples::placementOf(Derived::IntKeys);

 protected:
  // For a member that is itself a Base: its subclass passes its own numeric list.
  SampleFamily(unsigned numKeys, const unsigned* keys) : Base(numKeys, keys) {}

  // The text of a string key in place, for an anchor that copies what it
  // keeps: valid while the sample is unchanged; empty for a key not held.
  std::string_view textView(int key) const {
    const std::string* held = textRef(key);
    return held ? std::string_view(*held) : std::string_view();
  }

  // The text of a string key: held here, or Base's answer.
  std::string text(int key) const {
    if (const std::string* held = const_cast<SampleFamily*>(this)->heldText(key)) return *held;
    return Base::getStringData(key);
  }

  // The keys of Anchor (a name-keyed or summary-keyed class): its name from
  // nameKey, and for a summary-keyed class the summary key from key 17.
  template <class Anchor>
  bool namedAnchorKeys(ZORAnchorKeys& keys, int nameKey, bool summary) const {
    const std::string* name = textRef(nameKey);
    if (!name) return false;
    keys.classId = Anchor::ClassId;
    keys.sampleType = Anchor::AnchorType;
    keys.number[0] = summary ? low32(17) : 0;
    keys.text[0] = *name;
    return true;
  }

  // The low 32 bits of getNumericData: an absent key gives 0xFFFFFFFF.
  unsigned low32(int key) const {
    return static_cast<unsigned>(static_cast<unsigned long long>(this->getNumericData(key)));
  }

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }

  static constexpr std::size_t numHeld() {
    if constexpr (zorsamples::HasHeldStringKeys<Derived>)
      return std::size(Derived::HeldStringKeys);
    else
      return std::size(Derived::StringKeys);
  }

  static constexpr int heldIndex(int key) {
    if constexpr (zorsamples::HasHeldStringKeys<Derived>) {
      for (std::size_t i = 0; i < numHeld(); ++i)
        if (Derived::HeldStringKeys[i] == key) return static_cast<int>(i);
    } else {
      for (std::size_t i = 0; i < numHeld(); ++i)
        if (Derived::StringKeys[i] == key) return static_cast<int>(i);
    }
    return -1;
  }

  std::string* heldText(int key) {
    if constexpr (numHeld() == 0) {
      (void)key;
      return nullptr;
    } else {
      const int index = heldIndex(key);
      if (index < 0) return nullptr;
      return &static_cast<Derived&>(*this).texts_[static_cast<std::size_t>(index)];
    }
  }

  // The member's lists against its row of the member table, and its key ids.
  static constexpr bool checked() {
    static_assert(std::size(Derived::IntKeys) == static_cast<std::size_t>(Derived::Columns.intKeys),
                  "numeric key list differs from the member table");
    static_assert(std::size(Derived::StringKeys) == static_cast<std::size_t>(Derived::Columns.stringKeys),
                  "string key list differs from the member table");
    static_assert(zorsamples::validDistinctKeys(Derived::IntKeys),
                  "numeric keys must be in 1..1490, not 20 or 21, each once");
    static_assert(zorsamples::validDistinctKeys(Derived::StringKeys),
                  "string keys must be in 1..1490, not 20 or 21, each once");
    if constexpr (numHeld() > 0) {
      static_assert(std::tuple_size_v<decltype(Derived::texts_)> == numHeld(),
                    "texts_ needs one string per held string key");
    }
    if constexpr (zorsamples::HasHeldStringKeys<Derived>) {
      static_assert(zorsamples::validDistinctKeys(Derived::HeldStringKeys));
      for (int key : Derived::HeldStringKeys)
        if (!zorsamples::listHolds(Derived::StringKeys, key)) return false;
    }
    if constexpr (zorsamples::HasKeywordTable<Derived>) {
      static_assert(zorsamples::wellFormedKeywordTable(Derived::KeywordTable),
                    "keyword rows need a text and a member key; only the last row is {nullptr, 0}");
      static_assert(std::size(Derived::KeywordTable) == static_cast<std::size_t>(Derived::Columns.words) + 1,
                    "keyword table differs from the member table");
    } else {
      static_assert(Derived::Columns.words == 0, "the member table gives this class keywords");
    }
    if constexpr (zorsamples::HasResourceNameKey<Derived>) {
      if (heldIndex(Derived::ResourceNameKey) < 0) return false;
    }
    return true;
  }

  inline static RAS1_Unit traceUnit_{Derived::Unit};
};
