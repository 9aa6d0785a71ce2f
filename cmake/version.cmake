# The release's version lives in project() alone; a build between releases adds the commit it was
# built from (version-stamp.cmake). Everything that shows the version reads the header it writes,
# generated/kwz_version.cmake (the packages' names) or generated/kwz_version.txt (the tests).
set(KWZ_COPYRIGHT "Copyright (C) 2026 the KWZZipPlugin authors")  # LICENSE's first line
set(KWZ_PLUGIN_FILE_NAME ${PROJECT_NAME}${CMAKE_SHARED_MODULE_SUFFIX})
find_package(Git QUIET)
# A tree without its git history (an unpacked source archive) is the release unless told what it
# is: KWZ_BUILD_METADATA=dev.g<12 hex digits of the commit>, the text after the version's "+".
if(DEFINED CACHE{KWZ_BUILD_METADATA})
  set(KWZ_BUILD_METADATA_GIVEN TRUE)
else()
  set(KWZ_BUILD_METADATA_GIVEN FALSE)
endif()
set(KWZ_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(KWZ_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(KWZ_VERSION_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.h.in)
set(_kwz_stamp_inputs
  KWZ_SOURCE_DIR KWZ_GENERATED_DIR KWZ_VERSION_TEMPLATE GIT_EXECUTABLE PROJECT_NAME
  PROJECT_VERSION PROJECT_VERSION_MAJOR PROJECT_VERSION_MINOR PROJECT_VERSION_PATCH
  PROJECT_DESCRIPTION KWZ_COPYRIGHT KWZ_PLUGIN_FILE_NAME KWZ_BUILD_METADATA_GIVEN
  KWZ_BUILD_METADATA)
# Once now, so that a configured tree has the header before anything is built (clang-tidy reads
# it), and the packaging below reads the name.
include(${CMAKE_CURRENT_LIST_DIR}/version-stamp.cmake)
set(_kwz_stamp_args "")
foreach(name IN LISTS _kwz_stamp_inputs)
  list(APPEND _kwz_stamp_args "-D${name}=${${name}}")
endforeach()
add_custom_target(kwz_version_stamp
  COMMAND ${CMAKE_COMMAND} ${_kwz_stamp_args} -P ${CMAKE_CURRENT_LIST_DIR}/version-stamp.cmake
  BYPRODUCTS ${KWZ_GENERATED_DIR}/kwz_version.h ${KWZ_GENERATED_DIR}/kwz_version.cmake
    ${KWZ_GENERATED_DIR}/kwz_version.txt
  COMMENT "Naming the build: ${PROJECT_VERSION} and the commit"
  VERBATIM)
unset(_kwz_stamp_args)
unset(_kwz_stamp_inputs)
add_library(kwz_version INTERFACE)
target_include_directories(kwz_version INTERFACE ${KWZ_GENERATED_DIR})
# Whatever links kwz_version is built after the stamp, which rewrites the header only when the
# version changed.
add_dependencies(kwz_version kwz_version_stamp)

# Gives the plug-in file its version in the form tools read without loading it: on Windows the
# version resource that Explorer's file properties show, on Linux an ELF note.
function(kwz_add_file_version target)
  if(WIN32)
    set(source ${PROJECT_SOURCE_DIR}/plugin/version.rc)
  else()
    set(source ${PROJECT_SOURCE_DIR}/plugin/version_note.cpp)
  endif()
  target_sources(${target} PRIVATE ${source})
  # The resource compiler reports no header dependencies: say this one.
  set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES
    OBJECT_DEPENDS ${KWZ_GENERATED_DIR}/kwz_version.h)
  target_link_libraries(${target} PRIVATE kwz_version)
endfunction()
