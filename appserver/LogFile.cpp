#include "appserver/LogFile.h"

#include "samples/LogEventSample.h"

ZORLogFile::ZORLogFile(const char* name, int scanInterval, int retainedEvents, ZORApplicationServer* server)
    : name_(name ? name : ""), scanInterval_(scanInterval), retainedEvents_(retainedEvents), server_(server) {}

ZORLogFile::~ZORLogFile() = default;
