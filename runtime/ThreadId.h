// How thread ids appear in trace lines. Every line that shows a thread id
// goes through these, and tests build their expected texts with them.
#pragma once

#include <pthread.h>

#include <cstdio>
#include <string>

// The id as the unsigned long that "%lX", "%lx" and "%li" formats are given.
inline unsigned long ZORThreadIdNumber(pthread_t id) { return static_cast<unsigned long>(id); }

// The id as "%li" writes it (the deadlock line's "%s" fields).
inline std::string ZORThreadIdText(pthread_t id) {
  char text[32];
  std::snprintf(text, sizeof text, "%li", static_cast<long>(ZORThreadIdNumber(id)));
  return text;
}

// A text for "%s" that is never null.
inline const char* ZORTextOrNull(const char* text) { return text ? text : "(null)"; }

// An address as the unsigned long that "%lX" and "%lx" formats are given.
inline unsigned long ZORAddressNumber(const void* address) {
  return reinterpret_cast<unsigned long>(address);
}
