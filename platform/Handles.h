// Request handles: the framework's way to name a request across threads.
// A use taken with ctira::UseHandle is given back with RES1_Drop; closing a
// request voids its handle and waits until every use has been given back, so
// a request reached through a live handle is never deleted under its user.
//
// Lock order: a table's manager lock, then the handle table, then an event
// ring, then the trace sink.
#pragma once

class ctira;

// Gives back a use taken with ctira::UseHandle.
void RES1_Drop(unsigned long handle);

// ---- Framework side ------------------------------------------------------------
// A new handle, not yet bound to a request.
unsigned long RES1_Reserve();
void RES1_Bind(unsigned long handle, ctira* request);
// Unbinds the handle and waits until its uses have been given back.
void RES1_Void(unsigned long handle);
