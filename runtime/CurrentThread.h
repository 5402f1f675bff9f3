// The calling thread's record, kept per thread: set when the record enters a
// thread table and cleared when it leaves it, both on the thread itself.
#pragma once

class ZORThreadTable;
class ZORRecoverableThread;

struct ZORCurrentThreadSlot {
  const ZORThreadTable* table;
  ZORRecoverableThread* record;
};

// constinit: read without the thread-local wrapper call.
extern constinit thread_local ZORCurrentThreadSlot ZORCurrentThread;
