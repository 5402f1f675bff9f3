/*
 * Starts every table agent by calling each install step in turn, and joins the container, pool,
 * workload, garbage-collection and mail row-filler arrays into one list that is built on first
 * use.
 */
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
  // A function-local static, so the list is built once, on the first call, and its initialisation
  // is thread-safe. It holds 4+5+3+5+3 = 20 fillers in the order appended below.
  static const std::vector<ZORRowFiller> all = [] {
    // Room for all at once: growing as the parts come inlines a move g++
    // 12 at -O3 wrongly takes for a write past the block (-Wstringop-overflow).
    std::vector<ZORRowFiller> out;
    out.reserve(std::size(kContainerFillers) + std::size(kPoolFillers) + std::size(kWorkloadFillers) +
                std::size(kGCFillers) + std::size(kMailFillers));
    out.insert(out.end(), std::begin(kContainerFillers), std::end(kContainerFillers));
    out.insert(out.end(), std::begin(kPoolFillers), std::end(kPoolFillers));
    out.insert(out.end(), std::begin(kWorkloadFillers), std::end(kWorkloadFillers));
    out.insert(out.end(), std::begin(kGCFillers), std::end(kGCFillers));
    out.insert(out.end(), std::begin(kMailFillers), std::end(kMailFillers));
    return out;
  }();
  // The span views the static vector, so it stays valid for the life of the program.
  return all;
}
