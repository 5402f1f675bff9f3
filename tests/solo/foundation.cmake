zor_solo_test(heapdebug_solo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/runtime/heapdebug_solo.cpp
              LIBS zor_runtime ENV ZOR_HEAP_DEBUG=yes)
