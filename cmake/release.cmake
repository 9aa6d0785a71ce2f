# The shipped form (the *-release presets): optimised, nothing in the artifacts that depends on
# where or when they were built, and the debug information split off into a file beside each
# artifact, which a debugger finds through the artifact's debug link when a crash report comes in.
option(KWZ_RELEASE "Build the shipped form: reproducible, debug information in separate files" OFF)

if(KWZ_RELEASE)
  # Paths in debug information and __FILE__ name the tree relative to its top, so two checkouts
  # in different folders give the same bytes. GCC tries the last map first: the build tree may
  # sit inside the source tree.
  set(_kwz_maps
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
  list(JOIN _kwz_maps " " _kwz_maps)
  string(APPEND CMAKE_C_FLAGS " ${_kwz_maps}")
  string(APPEND CMAKE_CXX_FLAGS " ${_kwz_maps}")
  unset(_kwz_maps)

  # Archive members carry no dates, owners or modes.
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
  endforeach()

  if(WIN32)
    # The linker writes the build's time into the PE header and the export directory otherwise.
    foreach(kind EXE SHARED MODULE)
      string(APPEND CMAKE_${kind}_LINKER_FLAGS " -Wl,--no-insert-timestamp")
    endforeach()
  endif()

  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "a release build needs objcopy to split off the debug information")
  endif()
endif()

# The time that every member of the packages carries: SOURCE_DATE_EPOCH, or else the last
# commit's time, so that packing the same commit again gives the same archives.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KWZ_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE KWZ_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _kwz_git ERROR_QUIET)
    if(NOT _kwz_git EQUAL 0)
      set(KWZ_SOURCE_DATE_EPOCH "")
    endif()
  endif()
endif()
if(NOT KWZ_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  if(KWZ_RELEASE)
    message(FATAL_ERROR "The packages' time comes from the last commit: this tree has no git "
                        "history, so set SOURCE_DATE_EPOCH (seconds since 1970) to configure it")
  endif()
  set(KWZ_SOURCE_DATE_EPOCH 0)
endif()

# Moves each target's debug information into TARGET_FILE.debug beside it and leaves a debug link
# (the file's name and CRC) in the stripped artifact. Does nothing outside release builds.
function(kwz_split_debug_info)
  if(NOT KWZ_RELEASE)
    return()
  endif()
  # objcopy stamps every PE file it writes with the time, unless SOURCE_DATE_EPOCH names one.
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  foreach(target IN LISTS ARGN)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE_NAME:${target}>
        $<TARGET_FILE_NAME:${target}>.debug
      COMMAND ${objcopy} --strip-unneeded
        --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      COMMENT "Splitting the debug information off $<TARGET_FILE_NAME:${target}>"
      VERBATIM)
  endforeach()
endfunction()
