# Warnings for the project's own code. Every preset makes each of them an error; a configure with
# --compile-no-warning-as-error only shows them.
add_library(kwz_warnings INTERFACE)
target_compile_options(kwz_warnings INTERFACE
  -Wall -Wextra            # the compiler's own set of likely mistakes
  -Wpedantic               # only standard C++: the code builds with GCC, clang and MinGW alike
  -Wshadow                 # a local hiding a field is how a member writes the wrong object
  -Wconversion             # host integers are 32 bits; zlib's lengths are not
  -Wsign-conversion        # negative host lengths and offsets must be checked, not wrapped
  -Wold-style-cast         # every cast at the boundary is spelled out
  -Wcast-align             # record words and instance data are read in place
  -Wnull-dereference       # nil strings, blocks and handles reach every member
  -Wimplicit-fallthrough   # a case that runs into the next must say it means to
  -Wformat=2)              # kwzhost prints with printf: literal formats that fit their arguments
