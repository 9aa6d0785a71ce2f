# Runs kwzhost as a process against gzip(1) and Python's zlib. On the Windows target the script
# starts kwzhost.exe through the emulator.

# A plug-in whose records a host must reject, for `kwzhost info` to flag.
add_library(kwz_faulty_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/faulty_plugin.cpp)
target_include_directories(kwz_faulty_plugin PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(kwz_faulty_plugin PRIVATE kwz_warnings)
set_target_properties(kwz_faulty_plugin PROPERTIES
  PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools-test
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools-test)

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "kwzhost end-to-end tests skipped: no python3")
  return()
endif()
add_test(NAME kwzhost_end_to_end
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/kwzhost_test.py
    --kwzhost $<TARGET_FILE:kwzhost>
    --faulty-plugin $<TARGET_FILE:kwz_faulty_plugin>
    --emulator "${CMAKE_CROSSCOMPILING_EMULATOR}"
    --golden ${CMAKE_CURRENT_LIST_DIR}/info_golden.json)
