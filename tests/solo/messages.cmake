# The message catalogue's tests compile small bundles of their own with genrb
# and compare the shipped one, as the build compiled it, with the built-in
# tables.
foreach(target IN ITEMS platform_tests runtime_tests)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE ZOR_TEST_GENRB="${ZOR_GENRB}"
                                                 ZOR_TEST_SHIPPED_BUNDLE="${ZOR_MSG_BUNDLE_DIR}")
    add_dependencies(${target} zor_zormsg)
  endif()
endforeach()
