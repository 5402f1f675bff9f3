// What a sample type number means outside its class: the display name shown in
// trace and table texts, and the data source that produces samples of it.
#pragma once

// The display name of a sample type; "Unknown" for a number without one.
const char* zorSampleTypeInEnglish(int type);

// Where samples of a type come from: 0 the server's RVD interface, 1 profiler
// data, 2 request workload and server data, 3 application-server events,
// 6 garbage collection, 7 any other type.
int zorDataSource(int type);
