#include "tables/agents/TableAgents.h"

void registerTableAgents() {
  installWebTableAgents();
  installAppServerTableAgent();
  installContainerTableAgents();
  installPoolTableAgents();
  installWorkloadTableAgents();
  installGCTableAgents();
  installMailTableAgents();
}
