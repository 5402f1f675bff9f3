// Wiring of the sample classes into the transport's factory. The transport
// knows no member header: start-up calls registerSampleTypes once, before
// the listener opens its port, and buildFromType then builds every class of
// the type table.
#pragma once

#include <span>

#include "transport/Sample.h"

struct ZORSampleTypeRow {
  ZORSample::SampleType type;
  ZORSample::Creator create;
};

// Every row of the table.
std::span<const ZORSampleTypeRow> zorSampleTypeRows();

// Registers each row whose class answers getSampleType() with the row's
// type; a row that does not is left out with an error trace. True when every
// row was registered.
bool registerSampleTypes();
