# The operator endpoint holds process-wide state (the agent loader, the
# shutdown flag, a signal handler): its loopback tests run in a process of
# their own, on a port the system picks.
zor_solo_test(operatorendpoint_solo
              SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tables/generated/operatorendpoint_solo.cpp
              LIBS zor_tables_generated Boost::headers nlohmann_json::nlohmann_json
              ENV ZOR_OPERATOR_PORT=0)
# The operator endpoint under refused allocations: this process replaces the
# global allocation functions.
zor_solo_test(operatorendpoint_alloc_solo
              SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tables/generated/operatorendpoint_alloc_solo.cpp
                      ${CMAKE_CURRENT_SOURCE_DIR}/support/ReplacedAllocation.cpp
              LIBS zor_tables_generated Boost::headers nlohmann_json::nlohmann_json
              ENV ZOR_OPERATOR_PORT=0)
