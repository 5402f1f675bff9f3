// The anchor base: text hash, cached hash, base key rules, copies and
// assignment, null arguments, the set function objects and the detail trace.
#include "model/ResourceAnchor.h"
#include "runtime/HeapBlocks.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/KeyValueBaseSample.h"
#include "platform/Trace.h"
#include "runtime/MemoryManager.h"
#include "tests/model/TestAnchorSample.h"

namespace {

using zortest::AnchorSample;
using zortest::CallbackRecorder;
using namespace std::string_view_literals;

// Short texts are packed high byte first and zero-padded; longer ones exclusive-or their first and
// last four bytes. For "abcde", 0x61626364 ^ 0x62636465 gives 0x03010701; for "abcdefgh",
// 0x61626364 ^ 0x65666768 gives 0x0404040C. A text of exactly four bytes is not xored with itself,
// or "abcd" would hash to 0.
TEST(AnchorHash, CreateHashKeyReadsUpToFourBytesFromEachEnd) {
  struct Case {
    std::string_view text;
    unsigned expected;
  } cases[] = {
      {""sv, 0},
      {"a"sv, 0x61000000},
      {"ab"sv, 0x61620000},
      {"abc"sv, 0x61626300},
      {"abcd"sv, 0x61626364},
      {"abcde"sv, 0x03010701},
      {"abcdefgh"sv, 0x0404040C},
      {"\xC3\xA9"sv, 0xC3A90000},  // bytes read as unsigned
      {"\xFF\x80\x01\x7F\xFE"sv, 0xFF80017FU ^ 0x80017FFEU},
      {"ab\0cd"sv, 0x61620000},  // stops at the first zero byte
      {"\0abc"sv, 0},
  };
  // Both overloads are checked. The view carries its length and the C string stops at its
  // terminator, yet both must give the same value, even for the case with an embedded zero byte.
  for (const Case& c : cases) {
    EXPECT_EQ(ZORResourceAnchor::createHashKey(c.text), c.expected) << "text of " << c.text.size() << " bytes";
    const std::string terminated(c.text);
    EXPECT_EQ(ZORResourceAnchor::createHashKey(terminated.c_str()), c.expected);
  }
  // A null pointer hashes like the empty text.
  EXPECT_EQ(ZORResourceAnchor::createHashKey(static_cast<const char*>(nullptr)), 0u);
}

// getHashKey and hash must agree, and the second call must return the cached value.
TEST(AnchorHash, IsTheNameHashCachedOnFirstCall) {
  ZORResourceAnchor anchor(14, "abcd");
  EXPECT_EQ(anchor.getHashKey(), 0x61626364u);
  EXPECT_EQ(anchor.hash(), 0x61626364u);
  EXPECT_EQ(ZORResourceAnchor(3, "abcd").hash(), anchor.hash());  // no sample type in the hash
  // Names that differ only after a zero byte hash alike and still differ.
  ZORResourceAnchor left(14, "ab\0x"sv), right(14, "ab\0y"sv);
  EXPECT_EQ(left.hash(), right.hash());
  EXPECT_FALSE(left.isEqual(&right));
  EXPECT_TRUE(left.isEqual(&left));
}

// Base rules: sample type and name; an empty pattern name matches any name.
TEST(AnchorRules, BaseEqualityMatchAndSpecific) {
  // equal is the result of isEqual, matches the result of doesItMatch with the second anchor as
  // the pattern, and otherSpecific the pattern's isSpecific, which is 0 just when its name is
  // empty.
  struct Case {
    ZORSample::SampleType storedType;
    std::string_view storedName;
    ZORSample::SampleType otherType;
    std::string_view otherName;
    bool equal;
    int matches;
    int otherSpecific;
  } cases[] = {
      {14, "gc", 14, "gc", true, 1, 1},
      {14, "gc", 15, "gc", false, 0, 1},
      {14, "gc", 14, "GC", false, 0, 1},        // bytes, case counts
      {14, "gc", 14, "", false, 1, 0},          // empty pattern name: any name
      {14, "", 14, "", true, 1, 0},             // empty is an ordinary stored value
      {14, "gc", 0, "", false, 0, 0},           // base: sample type 0 is no wildcard
      {14, "a\0b"sv, 14, "a\0c"sv, false, 0, 1},  // zero bytes compared
      {14, "\xFF"sv, 14, "\xFF"sv, true, 1, 1},
  };
  // The trace label carries the names' bytes, embedded zeros included, so a failing row can be
  // told apart.
  for (const Case& c : cases) {
    const ZORResourceAnchor stored(c.storedType, c.storedName);
    const ZORResourceAnchor other(c.otherType, c.otherName);
    SCOPED_TRACE(std::string(c.storedName) + " / " + std::string(c.otherName));
    EXPECT_EQ(stored.isEqual(&other), c.equal);
    EXPECT_EQ(stored.doesItMatch(other), c.matches);
    EXPECT_EQ(other.isSpecific(), c.otherSpecific);
  }
}

// Other collectables are never equal; the cast is checked (UBSan's vptr
// check stays quiet).
TEST(AnchorRules, ObjectsOfOtherClassesAreUnequal) {
  // The property holds the same text "PATH", yet a different class is never equal, in either
  // direction.
  const ZORResourceAnchor anchor(55, "PATH");
  const ZORHXSJavaProperty property("PATH", "x");
  const ZORCollectable plain;
  EXPECT_FALSE(anchor.isEqual(&property));
  EXPECT_FALSE(anchor.isEqual(&plain));
  EXPECT_FALSE(anchor.isEqual(nullptr));
  EXPECT_FALSE(property.isEqual(&anchor));
  EXPECT_EQ(anchor.isA(), 0x7FF9);
  // The base anchor adds no poll parameters.
  EXPECT_EQ(anchor.getAdditionalPollParameters(), nullptr);
}

// A null name is stored as "", so it hashes to 0, is not specific and equals an anchor of the same
// type built with "".
TEST(AnchorRules, NullNameIsTheEmptyName) {
  const ZORResourceAnchor anchor(9, static_cast<const char*>(nullptr));
  EXPECT_EQ(anchor.getResourceName(), "");
  EXPECT_EQ(anchor.hash(), 0u);
  EXPECT_EQ(anchor.isSpecific(), 0);
  EXPECT_TRUE(anchor.isEqual(std::make_unique<ZORResourceAnchor>(9, "").get()));
  // The default anchor has sample type 0 and an empty name.
  const ZORResourceAnchor plain;
  EXPECT_EQ(plain.getSampleType(), 0);
  EXPECT_EQ(plain.getResourceName(), "");
}

// A clone keeps the keys, the hash and the keep-historical setting, and copies the samples deeply.
// The collection id and the obsolete-pending mark are aging state, and they start afresh.
TEST(AnchorCopy, CopyAndCloneKeepKeysHashAndSamplesButNotAging) {
  ZORResourceAnchor source(AnchorSample::Type, "servlet");
  source.setKeepHistorical(0);
  source.saveNewSample(AnchorSample::make(false, 1000, 1, 10, 10), 4);
  // With keep-historical at 0 this sample is dropped, so the history read back later holds plain
  // value 3, not 2.
  source.saveNewHistoricalSample(AnchorSample::make(false, 1000, 2, 20, 20));  // discarded: keep-historical 0
  source.setKeepHistorical(1);
  source.saveNewHistoricalSample(AnchorSample::make(false, 1000, 3, 30, 30));
  source.markObsoletePending();
  const unsigned hash = source.hash();

  std::unique_ptr<ZORResourceAnchor> copy(source.clone());
  EXPECT_EQ(copy->isA(), source.isA());
  EXPECT_TRUE(copy->isEqual(&source));
  EXPECT_EQ(copy->hash(), hash);
  EXPECT_EQ(copy->getKeepHistorical(), 1);
  EXPECT_EQ(copy->getLastCollectionId(), 0u);
  EXPECT_FALSE(copy->isObsoletePending());
  ASSERT_NE(copy->getLastSample(), nullptr);
  // Distinct pointers show that the clone owns its own sample copies, so neither anchor frees the
  // other's.
  EXPECT_NE(copy->getLastSample(), source.getLastSample());
  EXPECT_EQ(copy->getLastSample()->getNumericData(AnchorSample::Plain), 1);
  const ZORSample* history = copy->getLastHistoricalSample();
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->getNumericData(AnchorSample::Plain), 3);
}

// Assignment drops the cached hash (it belonged to the old keys) and clones
// the source's samples; self-assignment leaves everything readable.
TEST(AnchorCopy, AssignmentRecomputesHashAndSurvivesSelfAssignment) {
  // Each anchor holds a sample under its own collection id (3 and 9). This shows that assignment
  // copies the source's samples but keeps the target's id.
  ZORResourceAnchor target(8, "old name");
  const unsigned oldHash = target.hash();
  ZORResourceAnchor source(8, "new name!");
  source.saveNewSample(AnchorSample::make(false, 1000, 5, 50, 50), 3);
  target.saveNewSample(AnchorSample::make(false, 1000, 6, 60, 60), 9);
  target.markObsoletePending();

  // Assignment must recompute the hash: "old name" and "new name!" hash differently. It also
  // clears the obsolete mark.
  target = source;
  EXPECT_NE(target.hash(), oldHash);
  EXPECT_EQ(target.hash(), ZORResourceAnchor::createHashKey("new name!"));
  EXPECT_TRUE(target.isEqual(&source));
  EXPECT_FALSE(target.isObsoletePending());
  EXPECT_EQ(target.getLastCollectionId(), 9u);  // unchanged by assignment
  ASSERT_NE(target.getLastSample(), nullptr);
  EXPECT_NE(target.getLastSample(), source.getLastSample());
  EXPECT_EQ(target.getLastSample()->getNumericData(AnchorSample::Plain), 5);

  // The assignment goes through an alias so that the self-assignment still compiles without a
  // warning. The sample must still be readable afterwards.
  auto& alias = target;
  target = alias;
  ASSERT_NE(target.getLastSample(), nullptr);
  EXPECT_EQ(target.getLastSample()->getNumericData(AnchorSample::Plain), 5);
  EXPECT_EQ(target.getResourceName(), "new name!");
}

// Null samples are no valid argument: they change nothing.
TEST(AnchorNullArguments, NullSamplesChangeNothing) {
  // A null save leaves the collection id at 0 as well as the sample pointer.
  ZORResourceAnchor anchor(AnchorSample::Type, "app");
  anchor.saveNewSample(nullptr, 3);
  EXPECT_EQ(anchor.getLastSample(), nullptr);
  EXPECT_EQ(anchor.getLastCollectionId(), 0u);

  anchor.saveNewSample(AnchorSample::make(false, 1000, 1, 10, 10), 3);
  const ZORSample* last = anchor.getLastSample();
  anchor.markObsoletePending();
  // A null save neither refreshes the id (still 3) nor clears the obsolete mark, and it does not
  // push the anchor into logical deletion.
  anchor.saveNewSample(nullptr, 4);
  anchor.saveNewHistoricalSample(nullptr);
  EXPECT_EQ(anchor.getLastSample(), last);
  EXPECT_EQ(anchor.getLastCollectionId(), 3u);
  EXPECT_TRUE(anchor.isObsoletePending());
  EXPECT_FALSE(anchor.isLogicallyDeleted());
  EXPECT_EQ(anchor.getLastHistoricalSample(), nullptr);
}

// What an anchor holds once a sample is saved, told before the save: a
// store charges it ahead. Each case builds a state with earlier saves, then
// compares the forecast for the last save with what it left, and both with
// the memory of the samples the anchor keeps.
TEST(AnchorHeldBytes, TheForecastIsWhatTheSaveLeaves) {
  // One save: whether the sample is an interval sample, the length of its name text, current or
  // historical, and the collection id it is saved under.
  struct Save {
    bool interval;
    std::size_t text;
    ZORResourceAnchor::SaveSampleType how;
    unsigned collectionId;
  };
  constexpr auto Cur = ZORResourceAnchor::CurrentSample;
  constexpr auto Hist = ZORResourceAnchor::HistoricalSample;
  // Steps taken between the earlier saves and the last one.
  enum Before { Nothing, MarkObsolete, MarkObsoleteThenHistory, NoHistoryKept };
  struct Case {
    const char* what;
    std::vector<Save> earlier;
    Before before;
    Save last;
    std::vector<std::size_t> kept;  // the text length of each sample the anchor keeps
  } cases[] = {
      {"first sample", {}, Nothing, {false, 40, Cur, 1}, {40}},
      {"a merge keeps the stored text", {{false, 900, Cur, 1}}, Nothing, {false, 0, Cur, 1}, {900}},
      {"a merge keeps the stored text, not a longer one", {{false, 900, Cur, 1}}, Nothing, {false, 2000, Cur, 1}, {900}},
      {"a merge fills an empty text", {{false, 0, Cur, 1}}, Nothing, {false, 900, Cur, 1}, {900}},
      {"an interval sample is copied into history", {}, Nothing, {true, 900, Cur, 1}, {900, 900}},
      {"an interval merge keeps both copies", {{true, 900, Cur, 1}}, Nothing, {true, 0, Cur, 1}, {900, 900}},
      {"history keeps what the last sample lost", {{true, 900, Cur, 1}}, Nothing, {true, 0, Cur, 2}, {0, 900}},
      {"no history kept", {}, NoHistoryKept, {true, 900, Cur, 1}, {900}},
      {"collection id 0 never merges", {{false, 900, Cur, 0}}, Nothing, {false, 10, Cur, 0}, {10}},
      {"an aging anchor lets history go", {{false, 900, Cur, 1}}, MarkObsoleteThenHistory, {false, 10, Cur, 2}, {10}},
      {"a history save replaces history", {{false, 900, Cur, 1}, {false, 500, Hist, 0}}, Nothing,
       {false, 20, Hist, 0}, {900, 20}},
      {"a history save of an obsolete anchor drops the last sample", {{false, 900, Cur, 1}}, MarkObsolete,
       {false, 20, Hist, 0}, {20}},
      {"a logically deleted anchor discards a history save", {{false, 900, Cur, 1}}, MarkObsoleteThenHistory,
       {false, 20, Hist, 0}, {300}},
  };
  // All samples share time and values, so only the interval flag and the text length change their
  // size.
  const auto sampleOf = [](const Save& save) {
    AnchorSample* sample = AnchorSample::make(save.interval, 1000, 1, 10, 10);
    sample->saveStringData(AnchorSample::NameKey, std::string(save.text, 't').c_str());
    return sample;
  };
  const auto saveInto = [&](ZORResourceAnchor& anchor, const Save& save) {
    if (save.how == Cur)
      anchor.saveNewSample(sampleOf(save), save.collectionId);
    else
      anchor.saveNewHistoricalSample(sampleOf(save));
  };
  // A sample without text holds its object and value entries only.
  const std::size_t bareSample = std::unique_ptr<AnchorSample>(sampleOf({false, 0, Cur, 0}))->heldBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZORResourceAnchor anchor(AnchorSample::Type, "app");
    if (c.before == NoHistoryKept) anchor.setKeepHistorical(0);
    for (const Save& save : c.earlier) saveInto(anchor, save);
    if (c.before == MarkObsolete || c.before == MarkObsoleteThenHistory) anchor.markObsoletePending();
    // The 300-byte historical save used by the MarkObsoleteThenHistory cases. It explains why the
    // logically-deleted case still keeps {300}.
    if (c.before == MarkObsoleteThenHistory) anchor.saveNewHistoricalSample(sampleOf({false, 300, Hist, 0}));
    std::unique_ptr<AnchorSample> last(sampleOf(c.last));
    // The forecast is taken while the sample is still owned here. release then hands it to the
    // anchor, which frees it.
    const std::size_t forecast = anchor.heldBytesAfterSaving(*last, c.last.how, c.last.collectionId);
    if (c.last.how == Cur)
      anchor.saveNewSample(last.release(), c.last.collectionId);
    else
      anchor.saveNewHistoricalSample(last.release());
    // The 3-byte name sits inside its string.
    std::size_t expected = ZORHeapBlocks::of(sizeof(ZORResourceAnchor));
    for (const std::size_t text : c.kept) expected += bareSample + ZORHeapBlocks::ofText(text);
    EXPECT_EQ(anchor.heldBytes(), expected);
    // The forecast must match the real figure exactly, since a store charges the forecast before
    // the save happens.
    EXPECT_EQ(forecast, anchor.heldBytes());
  }
}

// A never-collected anchor is not obsolete for id 0, but is for any other id. After a save under
// id 7, only a later id (8) makes it obsolete.
TEST(AnchorAging, ObsoleteMarkingNeverOverlapsLogicalDeletion) {
  ZORResourceAnchor anchor(AnchorSample::Type, "app");
  EXPECT_EQ(anchor.isObsolete(0), 0);
  EXPECT_EQ(anchor.isObsolete(1), 1);  // never collected: obsolete for any non-zero id
  anchor.saveNewSample(AnchorSample::make(false, 1000, 1, 10, 10), 7);
  EXPECT_EQ(anchor.isObsolete(7), 0);
  EXPECT_EQ(anchor.isObsolete(8), 1);

  // Marking and then resetting history turns the pending mark into logical deletion. A second mark
  // is then refused, so the two states never hold together.
  anchor.markObsoletePending();
  anchor.resetHistoricalSample();
  EXPECT_TRUE(anchor.isLogicallyDeleted());
  EXPECT_FALSE(anchor.isObsoletePending());
  anchor.markObsoletePending();
  EXPECT_FALSE(anchor.isObsoletePending());
  EXPECT_NE(anchor.getLastSample(), nullptr);  // reset keeps the last sample
}

// The set objects find stored anchors by a const pattern; anchors that share
// a hash stay apart.
TEST(AnchorSet, FindsEqualAnchorsThroughHashAndIsEqual) {
  // The functors hash through hash() and compare through isEqual, so lookups go by an anchor's
  // content, not by its address.
  std::unordered_set<ZORResourceAnchor*, ZORResourceAnchorHash, ZORResourceAnchorEqual> table;
  std::vector<std::unique_ptr<ZORResourceAnchor>> owned;
  // The first two names share "abcd" and "wxyz", so they land on one hash. Both must still insert.
  // The empty name takes part as an ordinary key.
  for (const char* name : {"abcdXXXXwxyz", "abcdYYYYwxyz", "other", ""}) {
    owned.push_back(std::make_unique<ZORResourceAnchor>(5, name));
    EXPECT_TRUE(table.insert(owned.back().get()).second);
  }
  EXPECT_EQ(owned[0]->hash(), owned[1]->hash());
  const ZORResourceAnchor pattern(5, "abcdYYYYwxyz");
  auto found = table.find(&pattern);
  ASSERT_NE(found, table.end());
  EXPECT_EQ(*found, owned[1].get());
  // The same name under another sample type is a different key.
  const ZORResourceAnchor absent(6, "abcdYYYYwxyz");
  EXPECT_EQ(table.find(&absent), table.end());
  // A distinct object with equal keys counts as a duplicate.
  ZORResourceAnchor duplicate(5, "other");
  EXPECT_FALSE(table.insert(&duplicate).second);
}

// Formats the whole uintptr_t in uppercase hex behind "0X", so the comparison fails if a trace
// line truncates the address.
std::string hexAddress(const void* address) {
  char text[40];
  std::snprintf(text, sizeof text, "0X%" PRIXPTR, reinterpret_cast<std::uintptr_t>(address));
  return text;
}

// The flags scope turns on detail tracing for ZORCRANC only while the test runs. The capture
// collects the lines that are written.
TEST(AnchorTrace, DetailLinesOfSaveAndRequestsCarryFullWidthAddresses) {
  RAS1_FlagsScope flags("ZORCRANC", RAS1_DETAIL);
  RAS1_Capture capture;
  CallbackRecorder recorder;
  // The anchor takes ownership of this sample at saveNewSample and frees it when the block ends.
  auto* sample = AnchorSample::make(false, 1000, 1, 10, 10);
  // Its address as a text, taken while it lives.
  std::string anchorAddress;
  {
    ZORResourceAnchor anchor(AnchorSample::Type, "traced");
    // The address is kept as text because the destructor line is compared after the anchor is
    // gone.
    anchorAddress = hexAddress(&anchor);
    anchor.saveNewSample(sample, 1);
    // Each request is expected to call back once, as the recorder's count of 2 at the end
    // confirms.
    EXPECT_EQ(anchor.returnSamples(CallbackRecorder::callback, recorder.parms(), ZORResourceAnchor::CurrentSample,
                                   nullptr),
              1);
    EXPECT_EQ(anchor.returnSamples(CallbackRecorder::callback, recorder.parms(),
                                   ZORResourceAnchor::HistoricalSample, nullptr),
              1);
    std::unique_ptr<ZORResourceAnchor> copy(anchor.clone());
    ZORResourceAnchor plain;
    const std::vector<std::string> expected = {
        "ZORResourceAnchor constructor 2 called for " + hexAddress(&anchor),
        "ZORResourceAnchor::saveNewSample called with this " + hexAddress(&anchor) + " sample at " +
            hexAddress(sample),
        "ZORResourceAnchor::returnSamples returning normal sample of type 8",
        "ZORResourceAnchor::returnSamples returning historical sample of type 8",
        "ZORResourceAnchor copy constructor called for " + hexAddress(copy.get()),
        "ZORResourceAnchor constructor 1 called for " + hexAddress(&plain),
    };
    // The lines must come in exactly this order. Clearing the capture leaves only the destructor
    // lines from the end of the block.
    EXPECT_EQ(capture.texts("ZORCRANC"), expected);
    capture.clear();
  }
  const auto texts = capture.texts("ZORCRANC");
  // Locals are destroyed in reverse order, so the anchor's destructor line comes last.
  ASSERT_EQ(texts.size(), 3u);  // plain, copy, anchor
  EXPECT_EQ(texts[2], "ZORResourceAnchor destructor called for " + anchorAddress);
  EXPECT_EQ(recorder.calls.size(), 2u);
}

}  // namespace
