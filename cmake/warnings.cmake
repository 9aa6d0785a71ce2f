# Warnings for the project's own code. Presets turn them into errors.
add_library(kwz_warnings INTERFACE)
target_compile_options(kwz_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  -Wshadow                 # a local hiding a field is how a member writes the wrong object
  -Wconversion             # host integers are 32 bits; zlib's lengths are not
  -Wsign-conversion        # negative host lengths and offsets must be checked, not wrapped
  -Wold-style-cast         # every cast at the boundary is spelled out
  -Wcast-align             # record words and instance data are read in place
  -Wnull-dereference
  -Wimplicit-fallthrough
  -Wformat=2)
