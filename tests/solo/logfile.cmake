# ICU fixes its default locale and zone at first use: the log-file monitor's
# date parsing runs in a process of its own, in a zone ICU knows and the C
# locale (short date M/d/yy).
if(TARGET zor_appserver)
  zor_solo_test(logfile_solo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/appserver/logfile_solo.cpp
                LIBS zor_appserver ENV TZ=EST5EDT LC_ALL=C)
endif()
