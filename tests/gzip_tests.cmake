kwz_add_plugin_test(kwz_gzip_tests plugin/gzip_file_test.cpp plugin/gzip_truncation_test.cpp)
# The truncation test shows the gzip layer's reading as released beside ours.
kwz_add_unpatched_zlib()
target_link_libraries(kwz_gzip_tests PRIVATE kwz_zlib_unpatched)
