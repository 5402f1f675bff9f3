// The key fields of every anchor class, written once as data: for each
// class id, the texts and numbers its isEqual compares (the sample type
// aside, which a server's table fixes by its slot). Two users read it:
// - a sample describes the anchor it would build (ZORAnchorKeys) without
//   building it, so a stored one is found by the sample's own texts;
// - the anchor table spreads its buckets by a keyed digest of these fields
//   and fingerprints the texts a pattern walk compares.
// A field that isEqual ignores is not listed: hashing it would split equal
// anchors.
#pragma once

#include <cstdint>
#include <string_view>

#include "transport/Sample.h"

class ZORResourceAnchor;

struct ZORAnchorKeys {
  static constexpr int kMaxTexts = 4;
  static constexpr int kMaxNumbers = 3;
  // The class of the anchor; 0 describes nothing.
  unsigned short classId = 0;
  ZORSample::SampleType sampleType = 0;
  // In the order the class's entry lists them (zorAnchorClassKeys); unused
  // places are ignored.
  std::uint32_t number[kMaxNumbers] = {};
  std::string_view text[kMaxTexts];
};

// One class's entry: how many texts and numbers its keys have, whether its
// isEqual compares the sample type, and how to read them off an anchor of
// the class.
struct ZORAnchorClassKeys {
  unsigned short classId;
  std::uint8_t texts;
  std::uint8_t numbers;
  bool typeCompared;
  // Fills text and number (not classId or sampleType) from an anchor whose
  // isA() is classId.
  void (*read)(const ZORResourceAnchor& anchor, ZORAnchorKeys& keys);
};

// The entry of a class id, or null for an id no anchor class answers.
const ZORAnchorClassKeys* zorAnchorClassKeys(unsigned short classId);
// Every entry, in no particular order; count through the out parameter.
const ZORAnchorClassKeys* zorAnchorClassList(int& count);

// The keys of an anchor as its class's entry lists them, as views into the
// anchor's own texts; false (keys untouched) for a class without an entry.
bool zorAnchorKeysOf(const ZORResourceAnchor& anchor, ZORAnchorKeys& keys);

// A keyed digest of the class's key fields (ZORKeyedHash, drawn per
// process): equal keys give equal digests, and a peer that picks the texts
// cannot tell which of them share one. 0 for keys describing nothing.
std::uint64_t zorAnchorKeysDigest(const ZORAnchorKeys& keys);

// Whether stored->isEqual(the anchor built from these keys), for a stored
// anchor of the keys' sample type; false for keys describing nothing. An
// anchor of another class is never found: within one sample type the system
// stores anchors of one class (type 37 may hold two, each tested for its
// class), so this is isEqual's answer there.
bool zorAnchorHasKeys(const ZORResourceAnchor& stored, const ZORAnchorKeys& keys);
