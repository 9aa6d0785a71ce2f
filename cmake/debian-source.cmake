# kwz_fetch_debian_source(<package> <header> <out-var> [<patch>...]): the unpacked source tree of a
# Debian source package that we build ourselves, in the revision that debian-sources.pin names,
# with our patches applied (fetch-debian-source.sh does the work, once for every build tree, under
# its lock). <header> is a file that the tree must hold. Sets <out-var> to the tree and
# <out-var>_VERSION to the upstream version on the package's pin line, the only place a version
# is written. Stops the configure when the source cannot be had; a changed pin, patch or script
# makes the next build configure again, and so unpack again.
include_guard(GLOBAL)

set(kwz_fetch_script ${CMAKE_CURRENT_LIST_DIR}/fetch-debian-source.sh)
set(kwz_source_pins ${CMAKE_CURRENT_LIST_DIR}/debian-sources.pin)

function(kwz_fetch_debian_source package header out_var)
  # PACKAGE  UPSTREAM_VERSION  DEBIAN_VERSION  SHA256_OF_THE_DSC  [SUITE]
  file(STRINGS ${kwz_source_pins} pin REGEX "^${package}[ \t]")
  string(REGEX REPLACE "^${package}[ \t]+([^ \t]+).*" "\\1" version "${pin}")
  if(NOT pin OR version STREQUAL pin)
    message(FATAL_ERROR "${package} has no line in ${kwz_source_pins}")
  endif()
  execute_process(
    COMMAND bash ${kwz_fetch_script} ${package} ${version} ${ARGN}
    OUTPUT_VARIABLE tree
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT EXISTS ${tree}/${header})
    message(FATAL_ERROR "${package} ${version}: the source could not be fetched (see above)")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${kwz_fetch_script} ${kwz_source_pins} ${ARGN})
  set(${out_var} ${tree} PARENT_SCOPE)
  set(${out_var}_VERSION ${version} PARENT_SCOPE)
endfunction()
