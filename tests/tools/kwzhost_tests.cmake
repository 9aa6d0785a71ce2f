# Runs kwzhost as a process against gzip(1) and Python's zlib. On the Windows target the script
# starts kwzhost.exe through the emulator.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "kwzhost end-to-end tests skipped: no python3")
  return()
endif()
add_test(NAME kwzhost_end_to_end
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/kwzhost_test.py
    --kwzhost $<TARGET_FILE:kwzhost>
    --emulator "${CMAKE_CROSSCOMPILING_EMULATOR}"
    --golden ${CMAKE_CURRENT_LIST_DIR}/info_golden.json)
