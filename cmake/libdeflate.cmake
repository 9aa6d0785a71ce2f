# libdeflate, built from the source Debian ships, with our one patch, into the plug-in as the
# static library `kwz_libdeflate`: its one-shot decompressors (zlib, gzip and raw deflate) and
# its CRC-32 and Adler-32, which run several times faster than zlib's. Only those parts are
# built; everything that compresses stays on zlib (cmake/zlib.cmake). Nothing of it is exported.
#
# The source comes through fetch-debian-source.sh, in the Debian version, suite and .dsc that
# debian-sources.pin names. Its run-time CPU dispatch stays on: one artifact uses the
# instructions of the processor it runs on, and the generic code on an older one.

include(${CMAKE_CURRENT_LIST_DIR}/debian-source.cmake)

set(KWZ_LIBDEFLATE_PATCHES ${CMAKE_CURRENT_LIST_DIR}/libdeflate/zlib-strict-decoding.patch)

kwz_fetch_debian_source(libdeflate libdeflate.h KWZ_LIBDEFLATE_SOURCE_DIR ${KWZ_LIBDEFLATE_PATCHES})

# The decompressor and the checksums, with the CPU feature detection they dispatch on.
set(kwz_libdeflate_sources
  lib/deflate_decompress.c lib/zlib_decompress.c lib/adler32.c lib/crc32.c lib/utils.c
  lib/x86/cpu_features.c lib/arm/cpu_features.c lib/gzip_decompress.c)
list(TRANSFORM kwz_libdeflate_sources PREPEND ${KWZ_LIBDEFLATE_SOURCE_DIR}/
     OUTPUT_VARIABLE kwz_libdeflate_files)

# Consumers see the public header only.
set(kwz_libdeflate_include ${CMAKE_BINARY_DIR}/libdeflate/include)
configure_file(${KWZ_LIBDEFLATE_SOURCE_DIR}/libdeflate.h ${kwz_libdeflate_include}/libdeflate.h
               COPYONLY)

# Every x86 feature libdeflate's dispatch knows, by the names its test hook reads: set in
# $LIBDEFLATE_DISABLE_CPU_FEATURES, the dispatch runs the code of a processor that has none.
set(KWZ_LIBDEFLATE_ALL_CPU_FEATURES
    "sse2,pclmulqdq,avx,avx2,bmi2,zmm,avx512bw,avx512vl,vpclmulqdq,avx512_vnni,avx_vnni")

# kwz_add_libdeflate(<name> <source>... [TEST_SUPPORT]): one build of the library. Without
# LIBDEFLATE_DLL the header marks nothing for export, and the symbols are hidden, so neither the
# DLL nor the Linux plug-ins export any of it. TEST_SUPPORT compiles in libdeflate's own test
# hook: $LIBDEFLATE_DISABLE_CPU_FEATURES then holds the dispatch to the code an older processor
# runs. Only test builds carry it.
function(kwz_add_libdeflate name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TEST_SUPPORT" "" "")
  add_library(${name} STATIC ${arg_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET hidden
    POSITION_INDEPENDENT_CODE ON
    COMPILE_WARNING_AS_ERROR OFF)  # libdeflate's warnings are not ours to fix
  target_include_directories(${name} SYSTEM PUBLIC ${kwz_libdeflate_include})
  if(arg_TEST_SUPPORT)
    target_compile_definitions(${name} PRIVATE TEST_SUPPORT__DO_NOT_USE)
  endif()
  if(KWZ_FUZZ_COVERAGE)
    # The fuzzers are guided by libdeflate's branches too, as by zlib's and the plug-in's.
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

kwz_add_libdeflate(kwz_libdeflate ${kwz_libdeflate_files})

# kwz_libdeflate_generic: the same, with the test hook, for the test-only plug-in that runs the
# decompression and the checksums on the generic code.
function(kwz_add_generic_libdeflate)
  kwz_add_libdeflate(kwz_libdeflate_generic ${kwz_libdeflate_files} TEST_SUPPORT)
endfunction()

# kwz_libdeflate_stock: libdeflate as Debian ships it, without our patch, for the test that shows
# each stream our patch rejects being accepted there. Its symbols are libdeflate's own names, so
# it links only into a program that has no other libdeflate.
function(kwz_add_stock_libdeflate)
  set(folder ${CMAKE_BINARY_DIR}/libdeflate/stock)
  file(REMOVE_RECURSE ${folder})
  file(COPY ${KWZ_LIBDEFLATE_SOURCE_DIR}/ DESTINATION ${folder})
  execute_process(
    COMMAND patch -R -p1 -s --no-backup-if-mismatch --fuzz=0 -d ${folder}
            -i ${KWZ_LIBDEFLATE_PATCHES}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "libdeflate: our patch does not reverse cleanly")
  endif()
  list(TRANSFORM kwz_libdeflate_sources PREPEND ${folder}/ OUTPUT_VARIABLE files)
  kwz_add_libdeflate(kwz_libdeflate_stock ${files})
endfunction()
