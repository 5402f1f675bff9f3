/*
 * Looks up catalogue text through the environment's message object and falls back to the given
 * default when there is no environment, no message object, or an empty result.
 */
#include "runtime/Catalogue.h"

#include <vector>

#include "runtime/AgentEnvironment.h"
#include "runtime/AgentLogMessages.h"

std::string ZORCatalogueText(const char* prefix, unsigned number, const char* dflt) {
  const std::string builtIn = dflt ? dflt : "";
  const ZORAgentEnvironment* env =
      ZORAgentEnvironment::pEnvironment.load(std::memory_order_acquire);
  if (!env || !env->getMessages()) return builtIn;
  // The size of text is passed for both buffers, so englishText must stay at least as long as
  // text.
  std::vector<char> text(2048);
  std::vector<char> englishText(2048);
  env->getMessages()->RetrieveString(text.data(), englishText.data(), static_cast<int>(text.size()),
                                     builtIn.c_str(), prefix, number);
  // An empty first byte means the catalogue gave nothing, so the default is returned.
  return text[0] ? std::string(text.data()) : builtIn;
}
