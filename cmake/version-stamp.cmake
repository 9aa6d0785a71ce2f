# Names the build. The release's version comes from project(); a tree that is not exactly the
# commit that set it there adds the commit it is, as build metadata: 1.1.0+dev.g1a2b3c4d5e6f, and
# .dirty after it while tracked files differ from that commit. The commit is the input, never the
# time or the folder, so two checkouts of one commit name themselves alike.
#
# Writes into KWZ_GENERATED_DIR: kwz_version.h for the sources, kwz_version.cmake for the packages'
# names and kwz_version.txt for the tests, each only when its text changes, so that a build
# without a new commit rebuilds nothing. Configure includes this file; every build runs it again
# (cmake -P), since neither a commit nor an edit makes CMake configure again.
#
# In: KWZ_SOURCE_DIR, KWZ_GENERATED_DIR, KWZ_VERSION_TEMPLATE, GIT_EXECUTABLE (may be empty),
# PROJECT_NAME, PROJECT_VERSION and its _MAJOR, _MINOR, _PATCH, PROJECT_DESCRIPTION,
# KWZ_COPYRIGHT, KWZ_PLUGIN_FILE_NAME; KWZ_BUILD_METADATA when KWZ_BUILD_METADATA_GIVEN is true
# (a tree without its history says so itself: empty for the release, else what git would say).

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# The commit HEAD names, whether tracked files differ from it, and whether it is the commit that
# last changed the version in project(). Sets _kwz_found false for a tree outside git (or one that
# only sits inside another project's repository).
macro(_kwz_ask_git)
  set(_kwz_found FALSE)
  if(GIT_EXECUTABLE)
    set(_git ${GIT_EXECUTABLE} -C ${KWZ_SOURCE_DIR})
    execute_process(COMMAND ${_git} rev-parse --show-toplevel HEAD --is-shallow-repository
      OUTPUT_VARIABLE _kwz_answer RESULT_VARIABLE _kwz_result ERROR_QUIET
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" _kwz_answer "${_kwz_answer}")
    list(LENGTH _kwz_answer _kwz_lines)
    if(_kwz_result EQUAL 0 AND _kwz_lines EQUAL 3)
      list(GET _kwz_answer 0 _kwz_top)
      list(GET _kwz_answer 1 _kwz_head)
      list(GET _kwz_answer 2 _kwz_shallow)
      file(REAL_PATH "${_kwz_top}" _kwz_top)
      file(REAL_PATH "${KWZ_SOURCE_DIR}" _kwz_source)
      if(_kwz_top STREQUAL _kwz_source)
        set(_kwz_found TRUE)
      endif()
    endif()
  endif()
  if(_kwz_found)
    # No optional locks: a build must not take the index from a git command running beside it.
    execute_process(COMMAND ${_git} --no-optional-locks status --porcelain --untracked-files=no
      OUTPUT_VARIABLE _kwz_changes RESULT_VARIABLE _kwz_result ERROR_QUIET)
    if(NOT _kwz_result EQUAL 0)
      message(FATAL_ERROR "git status failed in ${KWZ_SOURCE_DIR}")
    endif()
    execute_process(
      COMMAND ${_git} log -1 --format=%H "-Gproject\\(${PROJECT_NAME} VERSION" -- CMakeLists.txt
      OUTPUT_VARIABLE _kwz_release RESULT_VARIABLE _kwz_result ERROR_QUIET
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _kwz_result EQUAL 0)
      message(FATAL_ERROR "git log failed in ${KWZ_SOURCE_DIR}")
    endif()
  endif()
endmacro()

if(KWZ_BUILD_METADATA_GIVEN)
  if(NOT KWZ_BUILD_METADATA MATCHES "^([0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*)?$")
    message(FATAL_ERROR "KWZ_BUILD_METADATA \"${KWZ_BUILD_METADATA}\" is not build metadata: "
                        "dot-separated words of letters, digits and hyphens, or empty for the "
                        "release itself")
  endif()
  set(_kwz_metadata "${KWZ_BUILD_METADATA}")
else()
  _kwz_ask_git()
  set(_kwz_metadata "")
  if(_kwz_found)
    # In a shallow clone the oldest commit there seems to have set everything: it tells nothing.
    if(NOT _kwz_head STREQUAL _kwz_release OR _kwz_shallow STREQUAL "true" OR
       NOT _kwz_changes STREQUAL "")
      string(SUBSTRING "${_kwz_head}" 0 12 _kwz_short)
      set(_kwz_metadata "dev.g${_kwz_short}")
      if(NOT _kwz_changes STREQUAL "")
        string(APPEND _kwz_metadata ".dirty")
      endif()
    endif()
  endif()
endif()

set(KWZ_VERSION_FULL "${PROJECT_VERSION}")
if(NOT _kwz_metadata STREQUAL "")
  string(APPEND KWZ_VERSION_FULL "+${_kwz_metadata}")
endif()

# A build that calls itself the release must be what CHANGELOG.md says the release is: nothing
# may wait under [Unreleased], and the newest dated entry must be this version.
if(_kwz_metadata STREQUAL "")
  file(READ "${KWZ_SOURCE_DIR}/CHANGELOG.md" _kwz_changelog)
  string(REGEX MATCH "\n## \\[([^]\n]+)\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\n"
         _kwz_dated "${_kwz_changelog}")
  set(_kwz_newest "${CMAKE_MATCH_1}")
  set(_kwz_waiting "")
  string(FIND "${_kwz_changelog}" "\n## [Unreleased]\n" _kwz_at)
  if(_kwz_at GREATER_EQUAL 0)
    # From the heading's own line end, so that an empty section ends at once.
    math(EXPR _kwz_at "${_kwz_at} + 16")
    string(SUBSTRING "${_kwz_changelog}" ${_kwz_at} -1 _kwz_waiting)
    string(FIND "${_kwz_waiting}" "\n## [" _kwz_end)
    string(SUBSTRING "${_kwz_waiting}" 0 ${_kwz_end} _kwz_waiting)
    string(STRIP "${_kwz_waiting}" _kwz_waiting)
  endif()
  if(NOT _kwz_waiting STREQUAL "")
    message(FATAL_ERROR
      "This build would call itself the release ${PROJECT_VERSION}, but CHANGELOG.md lists "
      "changes under [Unreleased]. Cut the release (date those entries as the new version and "
      "set that version in project()), or build from a git checkout, which names its commit; a "
      "tree without history names it through -DKWZ_BUILD_METADATA=dev.g<commit>.")
  endif()
  if(NOT _kwz_newest STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR
      "This build would call itself the release ${PROJECT_VERSION}, but the newest dated entry "
      "of CHANGELOG.md is \"${_kwz_newest}\".")
  endif()
endif()

set(KWZ_VERSION "${KWZ_VERSION_FULL}")  # the name version.h.in reads
configure_file(${KWZ_VERSION_TEMPLATE} ${KWZ_GENERATED_DIR}/kwz_version.h @ONLY)
file(CONFIGURE OUTPUT ${KWZ_GENERATED_DIR}/kwz_version.cmake
  CONTENT "set(KWZ_VERSION_FULL \"@KWZ_VERSION_FULL@\")\n" @ONLY)
file(CONFIGURE OUTPUT ${KWZ_GENERATED_DIR}/kwz_version.txt CONTENT "@KWZ_VERSION_FULL@\n" @ONLY)
