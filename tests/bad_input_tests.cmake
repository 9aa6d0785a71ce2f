# Hostile arguments for every member of every class and global method.
kwz_add_plugin_test(kwz_bad_input_tests plugin/bad_input_test.cpp)
