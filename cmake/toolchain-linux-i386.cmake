# 32-bit x86 Linux build on a 64-bit Debian host, using the multilib compilers
# (gcc-multilib, g++-multilib).
#
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-i386.cmake ...
#
# The host runs i386 programs natively, so this is not treated as a cross
# build: tests run directly, try_run() works and no emulator is involved.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CROSSCOMPILING FALSE)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)

# -m32 goes into the *_INIT flags rather than CMAKE_<LANG>_COMPILER_ARG1 so
# that the compiler checks, try_compile() and every link see it, and the user
# can still add their own flags on top.
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_ASM_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Debian keeps the 32-bit development libraries of the lib32*-dev packages in
# /usr/lib32, and i386 multiarch ones in /usr/lib/i386-linux-gnu.  Without the
# next settings find_library() would happily return a 64-bit library of
# /usr/lib/x86_64-linux-gnu, and the failure would only show up at link time
# as "skipping incompatible".
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB32_PATHS TRUE)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB64_PATHS FALSE)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIBX32_PATHS FALSE)
list(APPEND CMAKE_IGNORE_PATH
  /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu
  /lib64 /usr/lib64 /usr/local/lib64)
list(REMOVE_DUPLICATES CMAKE_IGNORE_PATH)
list(PREPEND CMAKE_LIBRARY_PATH /usr/lib32)
list(REMOVE_DUPLICATES CMAKE_LIBRARY_PATH)

# pkg-config would otherwise describe the 64-bit libraries.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib32/pkgconfig:/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
