// Any bytes as a server description from a remote client: parsed whole, and
// as the value of one file-name line, which must come back unchanged. The
// same bytes as a remote failure text, split at line breaks into the 16
// parts of a message: no part holds a break, and up to 16 lines come back
// whole and in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "appserver/ResourceManagerProxy.h"
#include "remote/RemoteResourceManager.h"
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

  std::string parts[16];
  ZORRemoteResourceManager::parseDelimitedString(text.c_str(), parts, 16, '\n');
  std::string lines, joined;
  std::size_t count = 0;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) {
      ++count;
      lines += text.substr(at, end - at);
    }
    at = end + 1;
  }
  for (const std::string& part : parts) {
    if (part.find('\n') != std::string::npos) std::abort();
    joined += part;
  }
  if (count <= 16 && joined != lines) std::abort();
  if (!text.empty() && text.find('\n') == std::string::npos && parts[0] != text) std::abort();
  return 0;
}
