// The process-wide error handlers of the runtime.
#pragma once

class RWxmsg;

// The class library's error handler, installed by the environment: raises
// code 1 ("RW Utility library storage allocation failure") through the
// calling thread's current frame; returns when there is none.
void ZORRWErrorHandler(const RWxmsg& message);

// A terminate handler: the calling thread's internal trace and the diagnostic
// dump. Built, but the agent installs no terminate handler.
void ZORTerminateHandler();
