kwz_add_plugin_test(kwz_stream_tests
  plugin/zlib_stream_test.cpp
  plugin/zlib_compress_test.cpp
  plugin/zlib_decompress_test.cpp)
