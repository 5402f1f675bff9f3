# The runtime core's own process: the debug heap is decided once per process.
zor_solo_test(heapsource_solo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/runtime/heapsource_solo.cpp
              LIBS zor_runtime ENV ZOR_HEAP_DEBUG=yes)
