# The program's kept arena and jemalloc's size classes, where the tree links
# jemalloc (not in the sanitizer trees, which keep the C library's allocator):
# the executable takes the program's operator new and delete.
if(zor_allocator STREQUAL "jemalloc")
  zor_solo_test(keptarena_solo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/agent/keptarena_solo.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/support/ScriptedCollector.cpp
                LIBS zor_appserver zor_kept_arena)
endif()
