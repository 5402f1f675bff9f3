# String abbreviations under refused allocations: this process replaces the
# global allocation functions.
if(TARGET zor_transport)
  zor_solo_test(abbreviation_alloc_solo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/transport/abbreviation_alloc_solo.cpp
                                         ${CMAKE_CURRENT_SOURCE_DIR}/support/ReplacedAllocation.cpp
                LIBS zor_transport)
endif()
