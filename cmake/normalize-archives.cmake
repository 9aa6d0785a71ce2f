# Run by CPack after it has written the archives (CPACK_POST_BUILD_SCRIPTS): makes each of them
# again with fixed times, owners and order (normalize-archive.py), before CPack copies them out.
execute_process(
  COMMAND ${CPACK_KWZ_PYTHON} ${CPACK_KWZ_NORMALIZE} --mtime ${CPACK_KWZ_SOURCE_DATE_EPOCH}
    ${CPACK_PACKAGE_FILES}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the archives could not be made reproducible: ${CPACK_PACKAGE_FILES}")
endif()
