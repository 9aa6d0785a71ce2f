# zlib, built from the source Debian ships, with our one patch, into every artifact as the static
# library `kwz_zlib`. Nothing of the system's zlib is used: a host process that carries another
# zlib (another version, or its own statically linked copy) cannot answer the plug-in's calls, and
# every target runs the same, patched code.
#
# The source is fetched and unpacked once into the project's source cache (see
# fetch-debian-source.sh); configuring with the cache missing fetches it.

include(${CMAKE_CURRENT_LIST_DIR}/debian-source.cmake)

set(KWZ_ZLIB_PATCHES ${CMAKE_CURRENT_LIST_DIR}/zlib/gzread-unexpected-end.patch)
kwz_fetch_debian_source(zlib zlib.h KWZ_ZLIB_SOURCE_DIR ${KWZ_ZLIB_PATCHES})

set(kwz_zlib_sources
  adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c gzread.c gzwrite.c infback.c
  inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c)
list(TRANSFORM kwz_zlib_sources PREPEND ${KWZ_ZLIB_SOURCE_DIR}/ OUTPUT_VARIABLE kwz_zlib_files)

# The gzip layer keeps every position (read, written, skipped to, and the file offset under it)
# in z_off64_t. Off Windows that is off64_t, 64 bits on every target. On Windows with MinGW it is
# z_off_t, which zconf.h makes a 32-bit long: positions past 2 GiB would read negative and wrap
# at 4 GiB, so seeks would land on other bytes and a refused backward seek would pass for a
# forward one and write zeros. zconf.h takes z_off_t from outside when it is defined, and gzlib.c
# already seeks with _lseeki64 there, so a 64-bit z_off_t is all the gzip layer needs.
if(WIN32)
  set(kwz_zlib_off_t "long long")
endif()

# Consumers see the two public headers only, not the library's internal ones. Their zconf.h
# carries the library's z_off_t, so that every program that includes it agrees with the library
# on the width of gzseek's, gztell's and the combine functions' offsets (a test compares the
# two), however it reaches the header.
set(kwz_zlib_include ${CMAKE_BINARY_DIR}/zlib/include)
configure_file(${KWZ_ZLIB_SOURCE_DIR}/zlib.h ${kwz_zlib_include}/zlib.h COPYONLY)
file(READ ${KWZ_ZLIB_SOURCE_DIR}/zconf.h kwz_zconf)
if(DEFINED kwz_zlib_off_t)
  string(PREPEND kwz_zconf
    "/* Written by the build: the z_off_t that kwz_zlib was compiled with. */\n"
    "#ifndef z_off_t\n#  define z_off_t ${kwz_zlib_off_t}\n#endif\n")
endif()
# Written only when it changes, so that configuring again rebuilds nothing.
file(WRITE ${CMAKE_BINARY_DIR}/zlib/zconf.h.new "${kwz_zconf}")
configure_file(${CMAKE_BINARY_DIR}/zlib/zconf.h.new ${kwz_zlib_include}/zconf.h COPYONLY)

# kwz_zlib_options(<target>): how zlib is compiled for this target. The library's own defines
# stay private; the one that changes its interface, z_off_t, is also in the consumers' zconf.h.
function(kwz_zlib_options target)
  if(NOT WIN32)
    # As Debian's build: unistd.h, the 64-bit file interface inside the gzip layer, so that it
    # opens files with O_LARGEFILE and the compressed file may pass 2 GiB on 32-bit targets.
    target_compile_definitions(${target} PRIVATE _LARGEFILE64_SOURCE=1)
  endif()
  if(DEFINED kwz_zlib_off_t)
    target_compile_definitions(${target} PRIVATE "z_off_t=${kwz_zlib_off_t}")
  endif()
  # As Debian's build on amd64 and i386: deflate's match search compares two bytes at once through
  # unaligned 16-bit loads, which x86 does at full speed, and the compressed bytes are the same.
  # Not under the sanitizers or the fuzzers, which must see every access as the C code writes it
  # (those loads are undefined behaviour there).
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$" AND NOT KWZ_SANITIZE
     AND NOT KWZ_FUZZ_COVERAGE)
    target_compile_definitions(${target} PRIVATE UNALIGNED_OK)
  endif()
  # Hidden: nothing of zlib is exported from the plug-in or any program that links it.
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    POSITION_INDEPENDENT_CODE ON
    COMPILE_WARNING_AS_ERROR OFF)  # zlib's warnings are not ours to fix
  target_include_directories(${target} PRIVATE ${KWZ_ZLIB_SOURCE_DIR})
endfunction()

add_library(kwz_zlib STATIC ${kwz_zlib_files})
kwz_zlib_options(kwz_zlib)
target_include_directories(kwz_zlib SYSTEM PUBLIC ${kwz_zlib_include})
if(KWZ_FUZZ_COVERAGE)
  # The fuzzers are guided by zlib's branches too, as by the plug-in's own.
  target_compile_options(kwz_zlib PRIVATE -fsanitize=fuzzer-no-link)
endif()

# kwz_zlib_unpatched: the same zlib with the gzip layer's reading code as it was before our patch,
# for the test that shows what the patch changes. Every symbol carries zlib's own prefix z_, so
# that it links beside kwz_zlib in one program.
function(kwz_add_unpatched_zlib)
  set(folder ${CMAKE_BINARY_DIR}/zlib/unpatched)
  file(MAKE_DIRECTORY ${folder})
  execute_process(
    COMMAND patch -R -p1 -s --no-backup-if-mismatch -o ${folder}/gzread.c
            ${KWZ_ZLIB_SOURCE_DIR}/gzread.c ${KWZ_ZLIB_PATCHES}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "zlib: our patch does not reverse cleanly from gzread.c")
  endif()
  set(files ${kwz_zlib_files})
  list(REMOVE_ITEM files ${KWZ_ZLIB_SOURCE_DIR}/gzread.c)
  add_library(kwz_zlib_unpatched STATIC ${files} ${folder}/gzread.c)
  kwz_zlib_options(kwz_zlib_unpatched)
  # z_errmsg is the one shared name that zlib's prefix leaves as it is.
  target_compile_definitions(kwz_zlib_unpatched PRIVATE Z_PREFIX z_errmsg=z_unpatched_errmsg)
endfunction()
