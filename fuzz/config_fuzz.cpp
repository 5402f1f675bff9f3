// Any bytes as a configuration file: parsed, walked by the reader, printed
// and looked up.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/ConfigParms.h"
#include "platform/PqwConfig.h"
#include "runtime/Lock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (ZORLock::init(), true);
  (void)ready;
  PQW::ConfigParser parser;
  PQW::AgentConfig config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ZORConfigParms parms;
  if (parser.parseConfigFromText(text, &config)) parms.applyConfig(config);
  parms.markReady();
  (void)parms.printText();
  (void)parms.getAppServerConfigParms("server1", "/opt/srv");
  (void)parms.getAppServerConfigParms("server1", nullptr);
  return 0;
}
