# The native code page is decided once per process from the environment. The
# locale named here is not installed on a plain Debian image (and never with
# this made-up territory), so it must count as C, whose charset counts as UTF-8.
zor_solo_test(nativecodepage_solo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/runtime/nativecodepage_solo.cpp
              LIBS zor_runtime ENV LC_ALL=de_XX.ISO-8859-1)
