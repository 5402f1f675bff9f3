// Dynamic cache samples: one per cache instance (type 67) and one per cache
// template (type 68).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "model/ServerResourceAnchors.h"
#include "samples/SampleFamily.h"

// One dynamic cache instance: four numeric figures and the instance name under key 6, which is
// also its resource name and the anchor's only key.
class ZORCacheSample : public SampleFamily<ZORCacheSample> {
 public:
  static constexpr SampleType Type = 67;
  static constexpr std::string_view ClassName = "ZORCacheSample";
  static constexpr const char* Unit = "ZORCCASA";

  static constexpr unsigned CacheSampleIntKeys[] = {1200, 1201, 1202, 1203};
  static constexpr int NumCacheSampleIntKeys = 4;
  static constexpr int CacheSampleStringKeys[] = {6};
  static constexpr int NumCacheSampleStringKeys = 1;
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"cont_name", 6},
      {"cache_il", 1200},
      {"maxInMemoryCacheSize", 1201},
      {"inMemoryCacheSize", 1202},
      {"totalTimeoutInvalidations", 1203},
      {nullptr, 0},
  };
  // The three figures match the four numeric keys, the one string key and the five keyword rows
  // before the null sentinel.
  static constexpr ZORSampleColumns Columns{4, 1, 5};
  static constexpr const auto& IntKeys = CacheSampleIntKeys;
  static constexpr const auto& StringKeys = CacheSampleStringKeys;
  static constexpr int ResourceNameKey = 6;

  ZORResourceAnchor* makeAnchor() const { return new ZORCacheAnchor(textView(6)); }
  // Passes false where the template and the pool samples pass true; unlike them, this sample has
  // no summary key 17 in its numeric list.
  bool anchorKeys(ZORAnchorKeys& keys) const { return namedAnchorKeys<ZORCacheAnchor>(keys, 6, false); }

 private:
  friend SampleFamily;
  // The one slot, for string key 6.
  std::array<std::string, 1> texts_{};  // cache instance name
};

// One cache template: eighteen numeric figures, the last being the summary flag under key 17, and
// the template name under key 1205.
class ZORCacheTemplateSample : public SampleFamily<ZORCacheTemplateSample> {
 public:
  static constexpr SampleType Type = 68;
  static constexpr std::string_view ClassName = "ZORCacheTemplateSample";
  static constexpr const char* Unit = "ZORCCTSA";

  // Key 1200 is shared with the cache instance sample, whose keyword for it is also cache_il.
  static constexpr unsigned CacheTemplateSampleIntKeys[] = {1200, 1206, 1207, 1208, 1209, 1210, 1211, 1212, 1213,
                                                            1222, 1214, 1215, 1216, 1217, 1219, 1220, 1221, 17};
  static constexpr int NumCacheTemplateSampleIntKeys = 18;
  static constexpr int CacheTemplateSampleStringKeys[] = {1205};
  static constexpr int NumCacheTemplateSampleStringKeys = 1;
  static constexpr EPMKeywordTable KeywordTable[] = {
      {"templ_name", 1205},
      {"cache_il", 1200},
      {"hitsOnDisk", 1206},
      {"hitsInMemory", 1207},
      {"hitsRemote", 1208},
      {"explicitInvalidations", 1209},
      {"lruInvalidations", 1210},
      {"timeoutInvalidations", 1211},
      {"entries", 1212},
      {"percentEntry", 1222},
      {"misses", 1213},
      {"requestsFromClient", 1214},
      {"requestsFromJVM", 1215},
      {"explicitInvalidationsFromMemory", 1216},
      {"explicitInvalidationsFromDisk", 1217},
      {"explicitInvalidationsLocal", 1219},
      {"explicitInvalidationsRemote", 1220},
      {"remoteCreations", 1221},
      {"summary", 17},
      {nullptr, 0},
  };
  // Eighteen numeric keys, one string key and nineteen keyword rows, sentinel excluded.
  static constexpr ZORSampleColumns Columns{18, 1, 19};
  static constexpr const auto& IntKeys = CacheTemplateSampleIntKeys;
  static constexpr const auto& StringKeys = CacheTemplateSampleStringKeys;
  static constexpr int ResourceNameKey = 1205;

  // Unlike the instance anchor, this one also receives the value under key 17, passed through
  // low32.
  ZORResourceAnchor* makeAnchor() const { return new ZORCacheTemplateAnchor(textView(1205), low32(17)); }
  bool anchorKeys(ZORAnchorKeys& keys) const { return namedAnchorKeys<ZORCacheTemplateAnchor>(keys, 1205, true); }

 private:
  friend SampleFamily;
  // The one slot, for string key 1205.
  std::array<std::string, 1> texts_{};  // template name
};
