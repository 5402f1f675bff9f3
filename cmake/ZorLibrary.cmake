# One static library per folder. The rank fixes the layering:
# platform <- runtime <- transport <- model <- samples <- appserver <- agent
# <- tables/agents and remote (equal: neither links the other).
set(ZOR_RANK_platform 0)
set(ZOR_RANK_runtime 1)
set(ZOR_RANK_transport 2)
set(ZOR_RANK_model 3)
set(ZOR_RANK_samples 4)
set(ZOR_RANK_appserver 5)
set(ZOR_RANK_agent 6)
# Equal to transport: agent may link it, and it links only platform and runtime.
set(ZOR_RANK_tables_generated 2)
set(ZOR_RANK_tables_agents 7)
set(ZOR_RANK_remote 7)

# zor_library(<name> [LINKS <zor libs>...] [EXTERNAL <other libs>...])
# Sources are the folder's *.cpp files; a folder without any is an INTERFACE
# target until its first source arrives.
function(zor_library name)
  cmake_parse_arguments(ARG "" "" "LINKS;EXTERNAL" ${ARGN})
  set(rank ${ZOR_RANK_${name}})
  if(NOT DEFINED rank)
    message(FATAL_ERROR "zor_library: '${name}' has no rank in cmake/ZorLibrary.cmake")
  endif()
  foreach(dep IN LISTS ARG_LINKS)
    set(deprank ${ZOR_RANK_${dep}})
    if(NOT DEFINED deprank OR rank LESS 0 OR NOT deprank LESS rank)
      message(FATAL_ERROR "zor_library: '${name}' may not link '${dep}': "
                          "a folder links only folders below it")
    endif()
  endforeach()
  list(TRANSFORM ARG_LINKS PREPEND zor_)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A program's main.cpp is its executable's, never the library's.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(zor_${name} STATIC ${sources})
    target_include_directories(zor_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(zor_${name} PUBLIC ${ARG_LINKS} ${ARG_EXTERNAL})
  else()
    add_library(zor_${name} INTERFACE)
    target_include_directories(zor_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(zor_${name} INTERFACE ${ARG_LINKS} ${ARG_EXTERNAL})
  endif()
endfunction()
