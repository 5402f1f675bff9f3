// The keys of the anchor a sample would build, as views into the sample's
// own texts: enough to find the stored anchor without building one. Only
// classes whose equality is known key by key are described; for any other a
// sample describes nothing and the caller builds the anchor as before.
#pragma once

#include <cstdint>
#include <string_view>

#include "transport/Sample.h"

class ZORResourceAnchor;

struct ZORAnchorKeys {
  static constexpr int kMaxTexts = 4;
  // The class of the anchor the sample would build; 0 describes nothing.
  unsigned short classId = 0;
  ZORSample::SampleType sampleType = 0;
  // The summary key, the servlet type or the workload type.
  std::uint32_t number = 0;
  // In the order of the class's constructor: a servlet's virtual host,
  // application, servlet and JSP path; a workload summary's request name
  // and detail; the name of every other class.
  std::string_view text[kMaxTexts];
};

// The hash() of the anchor built from these keys.
unsigned zorAnchorKeysHash(const ZORAnchorKeys& keys);
// Whether stored->isEqual(the anchor built from these keys); false for keys
// describing nothing.
bool zorAnchorHasKeys(const ZORResourceAnchor& stored, const ZORAnchorKeys& keys);
