# The anchor table under refused allocations: this process replaces the
# global allocation functions.
if(TARGET zor_appserver)
  zor_solo_test(anchortable_alloc_solo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/appserver/anchortable_alloc_solo.cpp
                                        ${CMAKE_CURRENT_SOURCE_DIR}/support/ReplacedAllocation.cpp
                LIBS zor_appserver)
endif()
