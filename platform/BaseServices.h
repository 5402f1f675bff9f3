// Base services the agent expects of its host framework.
#pragma once

#include <ctime>

// The value of an environment variable, or dflt (which may be null) when unset.
const char* BSS1_GetEnv(const char* name, const char* dflt);

// Suspends the calling thread for whole seconds.
void BSS1_Sleep(int seconds);

// Local calendar fields of a Unix time; null when the C library cannot split it.
struct tm* BEX_localtime(const time_t* when, struct tm* out);
