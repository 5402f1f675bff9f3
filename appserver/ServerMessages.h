// Issues a numbered agent message from the server model, when an
// environment with an agent log exists (tests without one stay quiet).
#pragma once

#include "runtime/AgentEnvironment.h"
#include "runtime/Log.h"

template <class... Inserts>
void zorServerMessage(const char* function, int line, int number, const Inserts&... inserts) {
  const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  if (!env || !env->getAgentLog()) return;
  env->getAgentLog()->LogMessage(__FILE__, function, line, number, inserts...);
}
