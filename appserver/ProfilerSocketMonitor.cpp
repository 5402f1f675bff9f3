#include "appserver/ProfilerSocketMonitor.h"

#include "transport/ServerSocket.h"

std::atomic<ZORProfilerSocketMonitor*> ZORProfilerSocketMonitor::pMonitor{nullptr};

ZORProfilerSocketMonitor::ZORProfilerSocketMonitor(unsigned short port) : port_(port) {
  pMonitor.store(this, std::memory_order_release);
}

ZORProfilerSocketMonitor::~ZORProfilerSocketMonitor() {
  ZORProfilerSocketMonitor* self = this;
  pMonitor.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void ZORProfilerSocketMonitor::deleteSocket(ZORSocketConnection* connection) {
  if (ZORServerSocket* socket = serverSocket_.load(std::memory_order_acquire); socket && connection)
    socket->deleteSocket(connection);
}
