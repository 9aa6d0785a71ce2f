# The packages a user downloads: `cpack --preset <platform>-release` puts
# KWZZipPlugin-<version>-<platform>.zip (Windows) or .tar.gz (Linux) into dist/, and beside it
# the same name with -debug, which holds the debug information that reads a crash report. Each
# unpacks into one folder of its own name, with a SHA256SUMS of the files in it. <version> is the
# build's whole name (1.1.0, or 1.1.0+dev.g<commit> between releases), which the build writes
# into generated/kwz_version.cmake: the install rules and CPack read it from there when they run,
# so the names follow a commit made after configuring.
#
# CPack writes the archives alike for the same sources wherever and whenever they are packed: with
# SOURCE_DATE_EPOCH in its environment (set below to KWZ_SOURCE_DATE_EPOCH, release.cmake, when
# it runs) every member carries that time and the owner 0:0, the gzip header no time, and the
# members come in name order, as CPack lists the staged files.

# Packaging installs what is built already; the package command builds only what ships.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

if(WIN32)
  set(_kwz_platform win32)
  set(CPACK_GENERATOR ZIP)
else()
  set(_kwz_platform linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR TGZ)
endif()
# Each package's folder, as the install rules name it: KWZ_PACKAGE is set when they run.
set(_kwz_package "\${KWZ_PACKAGE}")
install(CODE "
  include(\"${KWZ_GENERATED_DIR}/kwz_version.cmake\")
  set(KWZ_PACKAGE \"${PROJECT_NAME}-\${KWZ_VERSION_FULL}-${_kwz_platform}\")
  " ALL_COMPONENTS)

# _kwz_install_sums(<component> <folder> <name>...): SHA256SUMS in <folder> over the <name>s in
# it, in the form `sha256sum -c` reads.
function(_kwz_install_sums component folder)
  install(CODE "
    set(top \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}\")
    set(names \"${ARGN}\")
    list(SORT names)
    set(sums \"\")
    foreach(name IN LISTS names)
      file(SHA256 \"\${top}/\${name}\" sum)
      string(APPEND sums \"\${sum}  \${name}\\n\")
    endforeach()
    file(WRITE \"\${top}/SHA256SUMS\" \"\${sums}\")
    " COMPONENT ${component})
endfunction()

set(_kwz_docs
  ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/docs/reference.md)
install(TARGETS KWZZipPlugin kwzhost
  LIBRARY DESTINATION ${_kwz_package} COMPONENT runtime
  RUNTIME DESTINATION ${_kwz_package} COMPONENT runtime)
install(FILES ${_kwz_docs} DESTINATION ${_kwz_package} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/docs/package-readme.md DESTINATION ${_kwz_package}
  RENAME README.md COMPONENT runtime)
set(_kwz_shipped $<TARGET_FILE_NAME:KWZZipPlugin> $<TARGET_FILE_NAME:kwzhost> README.md)
foreach(doc IN LISTS _kwz_docs)
  get_filename_component(name ${doc} NAME)
  list(APPEND _kwz_shipped ${name})
endforeach()
_kwz_install_sums(runtime ${_kwz_package} ${_kwz_shipped})

set(CPACK_COMPONENTS_ALL runtime)
if(KWZ_RELEASE)
  foreach(target KWZZipPlugin kwzhost)
    install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${_kwz_package}-debug
      COMPONENT debug)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/debug-package-readme.md
    DESTINATION ${_kwz_package}-debug RENAME README.md COMPONENT debug)
  _kwz_install_sums(debug ${_kwz_package}-debug
    $<TARGET_FILE_NAME:KWZZipPlugin>.debug $<TARGET_FILE_NAME:kwzhost>.debug README.md)
  list(APPEND CPACK_COMPONENTS_ALL debug)
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
# Each component's install folder is its package's top folder.
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# The archives' names, from the version the last build wrote, and their time: CPack reads this
# file when it runs.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/kwz_package_names.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT [[
include("@KWZ_GENERATED_DIR@/kwz_version.cmake")
set(ENV{SOURCE_DATE_EPOCH} "@KWZ_SOURCE_DATE_EPOCH@")
set(CPACK_PACKAGE_VERSION "${KWZ_VERSION_FULL}")
set(CPACK_PACKAGE_FILE_NAME "@PROJECT_NAME@-${KWZ_VERSION_FULL}-@_kwz_platform@")
set(CPACK_ARCHIVE_RUNTIME_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}")
set(CPACK_ARCHIVE_DEBUG_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-debug")
]] @ONLY)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/dist)
unset(_kwz_docs)
unset(_kwz_shipped)
unset(_kwz_platform)
unset(_kwz_package)
include(CPack)
