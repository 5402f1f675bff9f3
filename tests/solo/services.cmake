# The default bound of thread managers is read once per process.
zor_solo_test(threadmanager_solo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/runtime/threadmanager_solo.cpp
              LIBS zor_runtime ENV ZOR_MAX_TM_THREADS=5)
