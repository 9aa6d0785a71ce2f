# kwz_fetch_debian_source(<package> <version> <header> <out-var> [<patch>...]): the unpacked source
# tree of a Debian source package that we build ourselves, in the revision that
# debian-sources.pin names, with our patches applied (fetch-debian-source.sh does the work, once
# for every build tree). <header> is a file that the tree must hold. Stops the configure when the
# source cannot be had; a changed pin, patch or script makes the next build configure again, and
# so unpack again.
include_guard(GLOBAL)

set(kwz_fetch_script ${CMAKE_CURRENT_LIST_DIR}/fetch-debian-source.sh)
set(kwz_source_pins ${CMAKE_CURRENT_LIST_DIR}/debian-sources.pin)

function(kwz_fetch_debian_source package version header out_var)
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
endfunction()
