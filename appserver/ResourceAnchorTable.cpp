#include "appserver/ResourceAnchorTable.h"

#include <algorithm>
#include <string_view>

#include "model/ContainerAnchors.h"
#include "model/WorkloadAnchors.h"

namespace {

// FNV-1a, 64 bits, continued from seed.
std::uint64_t digest(std::string_view text, std::uint64_t seed) {
  std::uint64_t h = seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001B3ULL;
  }
  // A separator, so ("ab","c") and ("a","bc") differ.
  h ^= 0xFF;
  h *= 0x100000001B3ULL;
  return h;
}

std::uint64_t digestNumber(std::uint64_t value, std::uint64_t seed) {
  std::uint64_t h = seed ^ (value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2));
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  return h;
}

// The key fields the class's isEqual compares beyond what hash() covers.
// Only classes whose equality is known field by field add anything: a field
// that equality ignores would split equal anchors.
std::uint64_t keyDigest(const ZORResourceAnchor& anchor) {
  constexpr std::uint64_t Seed = 0xCBF29CE484222325ULL;
  switch (anchor.isA()) {
    case ZORAnchorClassId::EJBAnchor: {
      const auto& ejb = static_cast<const ZOREJBAnchor&>(anchor);
      return digest(ejb.getResourceName(), digest(ejb.getContainerName(), Seed));
    }
    case ZORAnchorClassId::ApplicationAnchor: {
      const auto& app = static_cast<const ZORApplicationAnchor&>(anchor);
      return digestNumber(app.getSummaryKey(), digest(app.getResourceName(), digest(app.getVirtualHost(), Seed)));
    }
    case ZORAnchorClassId::ServletAnchor: {
      const auto& servlet = static_cast<const ZORServletAnchor&>(anchor);
      std::uint64_t h = digest(servlet.getVirtualHost(), Seed);
      h = digest(servlet.getResourceName(), h);
      h = digest(servlet.getServletName(), h);
      h = digest(servlet.getJspPath(), h);
      return digestNumber(servlet.getServletType(), h);
    }
    case ZORAnchorClassId::DataSourceAnchor:
      return digest(static_cast<const ZORDataSourceAnchor&>(anchor).getDataSource(), Seed);
    case ZORAnchorClassId::MQAccessAnchor: {
      const auto& mq = static_cast<const ZORMQAccessAnchor&>(anchor);
      return digest(mq.getSecondText(), digest(mq.getFirstText(), Seed));
    }
    default:
      return Seed;
  }
}

const ZORResourceAnchorTable::Sequence EmptySequence;

}  // namespace

std::size_t ZORResourceAnchorTable::BucketHash::operator()(const ZORResourceAnchor* anchor) const noexcept {
  return static_cast<std::size_t>(digestNumber(anchor->hash(), keyDigest(*anchor)));
}

ZORResourceAnchorTable::ZORResourceAnchorTable(std::size_t maxAnchors) : maxAnchors_(maxAnchors) {}

ZORResourceAnchor* ZORResourceAnchorTable::find(const ZORResourceAnchor* anchor) const {
  if (!anchor || !isStorableType(anchor->getSampleType())) return nullptr;
  const Index& index = slots_[static_cast<std::size_t>(anchor->getSampleType())].index;
  const auto it = index.find(const_cast<ZORResourceAnchor*>(anchor));
  return it == index.end() ? nullptr : *it;
}

ZORResourceAnchor* ZORResourceAnchorTable::insert(ZORResourceAnchor* anchor) {
  if (!anchor || !isStorableType(anchor->getSampleType()) || count_ >= maxAnchors_) return nullptr;
  Slot& slot = slots_[static_cast<std::size_t>(anchor->getSampleType())];
  if (!slot.index.insert(anchor).second) return nullptr;
  slot.sequence.push_back(anchor);
  ++count_;
  return anchor;
}

void ZORResourceAnchorTable::removeAndDestroy(const ZORResourceAnchor* anchor) {
  ZORResourceAnchor* stored = find(anchor);
  if (!stored) return;
  Slot& slot = slots_[static_cast<std::size_t>(stored->getSampleType())];
  slot.index.erase(stored);
  slot.sequence.erase(std::find(slot.sequence.begin(), slot.sequence.end(), stored));
  --count_;
  delete stored;
}

void ZORResourceAnchorTable::destroyAll() {
  for (Slot& slot : slots_) {
    slot.index.clear();
    for (ZORResourceAnchor* anchor : slot.sequence) delete anchor;
    slot.sequence.clear();
  }
  count_ = 0;
}

const ZORResourceAnchorTable::Sequence& ZORResourceAnchorTable::anchorsOfType(ZORSample::SampleType type) const {
  return isStorableType(type) ? slots_[static_cast<std::size_t>(type)].sequence : EmptySequence;
}

ZORResourceAnchor* ZORResourceAnchorTableIterator::operator()() {
  if (onlyType_ >= 0) {
    if (type_ < 0) {
      type_ = onlyType_;
      position_ = 0;
    }
    const auto& sequence = table_.anchorsOfType(type_);
    current_ = position_ < sequence.size() ? sequence[position_++] : nullptr;
    return current_;
  }
  for (;;) {
    if (type_ >= 0) {
      const auto& sequence = table_.anchorsOfType(type_);
      if (position_ < sequence.size()) return current_ = sequence[position_++];
    }
    if (type_ + 1 >= ZORResourceAnchorTable::kNumSampleTypes) {
      type_ = ZORResourceAnchorTable::kNumSampleTypes;
      return current_ = nullptr;
    }
    ++type_;
    position_ = 0;
  }
}

ZORResourceAnchor* ZORResourceAnchorTableIterator::findNext(const ZORResourceAnchor* target) {
  while (ZORResourceAnchor* anchor = (*this)())
    if (anchor == target || anchor->isEqual(target)) return anchor;
  return nullptr;
}

void ZORResourceAnchorTableIterator::reset() {
  type_ = -1;
  position_ = 0;
  current_ = nullptr;
}
