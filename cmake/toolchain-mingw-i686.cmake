# 32-bit Windows build with Debian's MinGW-w64 cross compilers
# (g++-mingw-w64-i686).  Test programs run under wine
# through wine-run.sh next to this file.
#
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake ...

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KWZ_MINGW_TRIPLE i686-w64-mingw32)
# Debian ships each compiler in two thread models.  GoogleTest needs
# std::mutex and std::condition_variable, which GCC 12 only provides in the
# posix model (it sits on winpthreads, linked in statically below).
set(KWZ_MINGW_THREADS posix)
set(CMAKE_C_COMPILER   ${KWZ_MINGW_TRIPLE}-gcc-${KWZ_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${KWZ_MINGW_TRIPLE}-g++-${KWZ_MINGW_THREADS})
set(CMAKE_RC_COMPILER  ${KWZ_MINGW_TRIPLE}-windres)
set(CMAKE_AR           ${KWZ_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${KWZ_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Look for libraries and headers only in the MinGW sysroot, never in the
# host's /usr; build tools (programs) still come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KWZ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${KWZ_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The DLL must run on a machine that has nothing but Windows itself (zlib is
# built into it from source), so the compiler runtime goes inside too:
# without these the DLL and the test programs import libgcc_s_dw2-1.dll,
# libstdc++-6.dll and (posix model) libwinpthread-1.dll.  -static makes ld
# take the archive of every -l library, which is what pulls winpthread in
# statically; the system DLLs are still reached through their import
# libraries.
set(_kwz_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT    "${_kwz_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_kwz_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_kwz_static_runtime}")
unset(_kwz_static_runtime)

# ctest, gtest_discover_tests and try_run start Windows programs through wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
