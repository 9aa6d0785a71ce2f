# The packages a user downloads: `cpack --preset <platform>-release` puts
# KWZZipPlugin-<version>-<platform>.zip (Windows) or .tar.gz (Linux) into dist/, and beside it
# the same name with -debug, which holds the debug information that reads a crash report.

# Packaging installs what is built already; the package command builds only what ships.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(_kwz_docs
  ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/docs/reference.md)
install(TARGETS KWZZipPlugin kwzhost
  LIBRARY DESTINATION . COMPONENT runtime
  RUNTIME DESTINATION . COMPONENT runtime)
install(FILES ${_kwz_docs} DESTINATION . COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/docs/package-readme.md DESTINATION . RENAME README.md
  COMPONENT runtime)

# SHA256SUMS covers every file above, in the form `sha256sum -c` reads.
set(_kwz_shipped $<TARGET_FILE_NAME:KWZZipPlugin> $<TARGET_FILE_NAME:kwzhost> README.md)
foreach(doc IN LISTS _kwz_docs)
  get_filename_component(name ${doc} NAME)
  list(APPEND _kwz_shipped ${name})
endforeach()
install(CODE "
  set(top \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(names \"${_kwz_shipped}\")
  list(SORT names)
  set(sums \"\")
  foreach(name IN LISTS names)
    file(SHA256 \"\${top}/\${name}\" sum)
    string(APPEND sums \"\${sum}  \${name}\\n\")
  endforeach()
  file(WRITE \"\${top}/SHA256SUMS\" \"\${sums}\")
  " COMPONENT runtime)

if(KWZ_RELEASE)
  foreach(target KWZZipPlugin kwzhost)
    install(FILES $<TARGET_FILE:${target}>.debug DESTINATION . COMPONENT debug)
  endforeach()
endif()

if(WIN32)
  set(_kwz_platform win32)
  set(CPACK_GENERATOR ZIP)
else()
  set(_kwz_platform linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${_kwz_platform})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL runtime)
if(KWZ_RELEASE)
  list(APPEND CPACK_COMPONENTS_ALL debug)
endif()
set(CPACK_ARCHIVE_RUNTIME_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-debug)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/dist)
unset(_kwz_docs)
unset(_kwz_shipped)
unset(_kwz_platform)
include(CPack)
