# The shipped form, checked on the built files: the DLL's version resource as Windows reads it,
# the debug information split off into linked files, a build in another folder giving the same
# bytes, and the packages a user unpacks; and the set-up's wait for the package manager's lock.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "release tests skipped: no python3")
  return()
endif()

set(kwz_release_args
  --build ${CMAKE_BINARY_DIR}
  --version ${PROJECT_VERSION}
  --license ${PROJECT_SOURCE_DIR}/LICENSE
  --plugin $<TARGET_FILE:KWZZipPlugin>
  --kwzhost $<TARGET_FILE:kwzhost>
  --objdump ${CMAKE_OBJDUMP}
  --objcopy ${CMAKE_OBJCOPY}
  --arch ${CMAKE_SYSTEM_PROCESSOR}
  "--emulator=${CMAKE_CROSSCOMPILING_EMULATOR}")
if(WIN32)
  add_executable(kwz_version_probe ${CMAKE_CURRENT_LIST_DIR}/version_probe.cpp)
  target_link_libraries(kwz_version_probe PRIVATE version kwz_warnings)
  list(APPEND kwz_release_args --version-probe $<TARGET_FILE:kwz_version_probe>)
endif()
if(KWZ_RELEASE)
  list(APPEND kwz_release_args --release)
endif()

# What these tests read, and nothing more: the test command builds only this in the release trees.
add_custom_target(kwz_release_test_inputs)
add_dependencies(kwz_release_test_inputs KWZZipPlugin kwzhost)
if(TARGET kwz_version_probe)
  add_dependencies(kwz_release_test_inputs kwz_version_probe)
endif()

set(kwz_release_test ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/release_test.py)
add_test(NAME release_artifacts COMMAND ${kwz_release_test} ${kwz_release_args} ArtifactTest)
if(KWZ_RELEASE)
  add_test(NAME release_package
    COMMAND ${kwz_release_test} ${kwz_release_args} --cpack ${CMAKE_CPACK_COMMAND} PackageTest)
  # Builds the plug-in and kwzhost once more, from a copy of the tree, with this preset.
  add_test(NAME release_reproducible
    COMMAND ${kwz_release_test} ${kwz_release_args} --source ${PROJECT_SOURCE_DIR}
      --cmake ${CMAKE_COMMAND} --preset ${KWZ_PRESET} ReproducibleTest)
  set_tests_properties(release_package release_reproducible PROPERTIES TIMEOUT 900)
endif()

# A script of the set-up, not of the build: one run on the Linux trees is enough.
if(NOT WIN32)
  add_test(NAME package_lock_wait
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/package_lock_test.sh
      ${PROJECT_SOURCE_DIR}/cmake/with-package-lock.sh)
endif()
