# The release's version lives in project() alone; everything that shows it reads this header or
# the PROJECT_VERSION variables.
set(KWZ_COPYRIGHT "Copyright (C) 2026 the KWZZipPlugin authors")  # LICENSE's first line
set(KWZ_PLUGIN_FILE_NAME ${PROJECT_NAME}${CMAKE_SHARED_MODULE_SUFFIX})
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/generated/kwz_version.h
  @ONLY)
add_library(kwz_version INTERFACE)
target_include_directories(kwz_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

# Gives the plug-in file its version in the form tools read without loading it: on Windows the
# version resource that Explorer's file properties show, on Linux an ELF note.
function(kwz_add_file_version target)
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/plugin/version.rc)
  else()
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/plugin/version_note.cpp)
  endif()
  target_link_libraries(${target} PRIVATE kwz_version)
endfunction()
