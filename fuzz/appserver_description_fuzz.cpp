// Any bytes as a server description from a remote client: parsed whole, and
// as the value of one file-name line, which must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "appserver/ResourceManagerProxy.h"
#include "runtime/Lock.h"

namespace {

struct Outputs {
  std::string instanceName, node, cell, out, err, gc, cluster, shortCell, generic, shortName;
  unsigned pid = 0;
  long long start = 0;
  ZORApplicationServerBase::AppServerType type{};

  void parse(const std::string& text) {
    ZORResourceManagerProxy::parseAppServerSample(text.c_str(), instanceName, node, cell, pid, out, err, gc, start,
                                                  type, cluster, shortCell, generic, shortName);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (ZORLock::init(), true);
  (void)ready;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  Outputs whole;
  whole.parse(text);
  // Without a line that starts with "type" the type stays 1.
  if (whole.type != 1 && text.rfind("type", 0) == std::string::npos && text.find("\ntype") == std::string::npos)
    std::abort();

  if (text.find('\n') == std::string::npos) {
    Outputs one;
    one.parse("stdoutFileName=" + text);
    if (one.out != text) std::abort();
  }
  return 0;
}
