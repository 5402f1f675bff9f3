#include "tables/agents/TableAgents.h"

#include <vector>

extern const ZORRowFiller kContainerFillers[4];
extern const ZORRowFiller kPoolFillers[5];
extern const ZORRowFiller kWorkloadFillers[3];
extern const ZORRowFiller kGCFillers[5];
extern const ZORRowFiller kMailFillers[3];

void registerTableAgents() {
  installWebTableAgents();
  installAppServerTableAgent();
  installEventTableAgents();
  installContainerTableAgents();
  installPoolTableAgents();
  installWorkloadTableAgents();
  installGCTableAgents();
  installMailTableAgents();
}

std::span<const ZORRowFiller> zorRowFillers() {
  static const std::vector<ZORRowFiller> all = [] {
    std::vector<ZORRowFiller> out;
    out.insert(out.end(), std::begin(kContainerFillers), std::end(kContainerFillers));
    out.insert(out.end(), std::begin(kPoolFillers), std::end(kPoolFillers));
    out.insert(out.end(), std::begin(kWorkloadFillers), std::end(kWorkloadFillers));
    out.insert(out.end(), std::begin(kGCFillers), std::end(kGCFillers));
    out.insert(out.end(), std::begin(kMailFillers), std::end(kMailFillers));
    return out;
  }();
  return all;
}
