// Start-up wiring of remote collection: fills the sample factory's slot 81
// and installs the proxy creator. Called once, before the agent is built.
#pragma once

bool registerRemoteCollection();
