// Issues a numbered agent message from the server model, when an
// environment with an agent log exists (tests without one stay quiet) and
// no ZORQuietLines scope is open on the thread.
#pragma once

#include "appserver/QuietLines.h"
#include "runtime/AgentEnvironment.h"
#include "runtime/Log.h"

template <class... Inserts>
void zorServerMessageAt(const char* file, const char* function, int line, int number, const Inserts&... inserts) {
  if (ZORQuietLines::active()) return;
  const ZORAgentEnvironment* env = ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  if (!env || !env->getAgentLog()) return;
  env->getAgentLog()->LogMessage(file, function, line, number, inserts...);
}

// The message reads as coming from the calling source line.
#define zorServerMessage(function, line, ...) zorServerMessageAt(__FILE__, function, line, __VA_ARGS__)
