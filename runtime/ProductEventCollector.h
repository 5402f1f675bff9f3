// The product-event collector: every agent message becomes a product event.
// For now it is only constructed and destroyed in its place in the environment.
#pragma once

#include "runtime/MemoryManager.h"

class ZORProductEventCollector : public ZORMemoryManager {
 public:
  ZORProductEventCollector();
  ~ZORProductEventCollector() override;
  ZORProductEventCollector(const ZORProductEventCollector&) = delete;
  ZORProductEventCollector& operator=(const ZORProductEventCollector&) = delete;
};
