#include "runtime/ProductEventCollector.h"

ZORProductEventCollector::ZORProductEventCollector() = default;

ZORProductEventCollector::~ZORProductEventCollector() = default;
