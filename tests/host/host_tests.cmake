# The reference host's detectors, proven on a plug-in that breaks the contract on purpose.
add_library(kwz_rule_breaker MODULE ${CMAKE_CURRENT_LIST_DIR}/rule_breaker_plugin.cpp)
target_include_directories(kwz_rule_breaker PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(kwz_rule_breaker PRIVATE kwz_warnings)
set_target_properties(kwz_rule_breaker PROPERTIES
  PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_executable(kwz_host_tests ${CMAKE_CURRENT_LIST_DIR}/detector_test.cpp)
target_link_libraries(kwz_host_tests PRIVATE kwz_reference_host kwz_warnings GTest::gtest_main)
target_compile_definitions(kwz_host_tests PRIVATE
  KWZ_RULE_BREAKER_FILE="$<TARGET_FILE_NAME:kwz_rule_breaker>")
add_dependencies(kwz_host_tests kwz_rule_breaker)
add_test(NAME kwz_host_tests COMMAND kwz_host_tests WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
