# Allocation failures, proven harmless. The failures are made by a test-only copy of the plug-in,
# KWZZipPlugin-faults: the same sources built with KWZ_FAULT_INJECTION, which adds a hook that makes
# chosen allocations fail. The shipped library never carries it (the export check reads that one).
if(WIN32)
  return()
endif()

get_target_property(kwz_fault_sources kwz_core SOURCES)
list(TRANSFORM kwz_fault_sources PREPEND ${PROJECT_SOURCE_DIR}/)
add_library(KWZZipPlugin-faults MODULE ${PROJECT_SOURCE_DIR}/plugin/entry.cpp ${kwz_fault_sources})
target_include_directories(KWZZipPlugin-faults PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(KWZZipPlugin-faults PRIVATE KWZ_FAULT_INJECTION)
target_compile_options(KWZZipPlugin-faults PRIVATE -fno-exceptions -fno-rtti)
set_target_properties(KWZZipPlugin-faults PROPERTIES
  PREFIX ""
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/exports.map)
target_link_libraries(KWZZipPlugin-faults PRIVATE kwz_zlib kwz_warnings)
target_link_options(KWZZipPlugin-faults PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/exports.map
  -Wl,--exclude-libs,ALL
  -Wl,--no-undefined)
if(KWZ_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # clang links the sanitizer runtime into executables only; the module's references to it are
  # resolved from the test program that loads it.
  target_link_options(KWZZipPlugin-faults PRIVATE -Wl,-z,undefs)
endif()

add_executable(kwz_fault_tests fault/fault_test.cpp plugin/plugin_test.cpp)
target_link_libraries(kwz_fault_tests PRIVATE kwz_test_support kwz_warnings GTest::gtest_main)
target_include_directories(kwz_fault_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(kwz_fault_tests PRIVATE
  KWZ_PLUGIN_FILE="$<TARGET_FILE_NAME:KWZZipPlugin-faults>"
  KWZ_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
add_dependencies(kwz_fault_tests KWZZipPlugin-faults)
add_test(NAME kwz_fault_tests COMMAND kwz_fault_tests WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
