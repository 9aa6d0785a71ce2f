# Google Benchmark for the benchmarks, built from the source Debian ships (the `benchmark` source
# package, fetched into the source cache by fetch-debian-source.sh) with the project's own
# toolchain, so that the Linux and the Windows programs measure with the same library: the
# system's libbenchmark exists for neither the MinGW target nor in the version wanted.
#
# Its own CMake project is not used: its configure step runs feature probes (programs that a
# cross build would have to start under wine) and adds its own flags and warnings. The library is
# its sources and a handful of definitions, all known for the two platforms built here.

include(${CMAKE_CURRENT_LIST_DIR}/debian-source.cmake)
kwz_fetch_debian_source(benchmark src/benchmark.cc KWZ_BENCHMARK_SOURCE)

file(GLOB kwz_benchmark_sources CONFIGURE_DEPENDS ${KWZ_BENCHMARK_SOURCE}/src/*.cc)
list(REMOVE_ITEM kwz_benchmark_sources ${KWZ_BENCHMARK_SOURCE}/src/benchmark_main.cc)

add_library(kwz_benchmark STATIC EXCLUDE_FROM_ALL ${kwz_benchmark_sources})
add_library(benchmark::benchmark ALIAS kwz_benchmark)
target_include_directories(kwz_benchmark SYSTEM PUBLIC ${KWZ_BENCHMARK_SOURCE}/include)
target_include_directories(kwz_benchmark PRIVATE ${KWZ_BENCHMARK_SOURCE}/src)
target_compile_definitions(kwz_benchmark
  PUBLIC BENCHMARK_STATIC_DEFINE
  PRIVATE HAVE_STD_REGEX HAVE_STEADY_CLOCK)
set_source_files_properties(${KWZ_BENCHMARK_SOURCE}/src/benchmark.cc PROPERTIES
  COMPILE_DEFINITIONS BENCHMARK_VERSION="v${KWZ_BENCHMARK_SOURCE_VERSION}")
# Not our code: its warnings are its authors' to mend.
set_target_properties(kwz_benchmark PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
target_compile_options(kwz_benchmark PRIVATE -w)

target_link_libraries(kwz_benchmark PRIVATE Threads::Threads)
if(WIN32)
  # The registry and the processor's name and speed are read through shlwapi.
  target_link_libraries(kwz_benchmark PRIVATE shlwapi)
endif()
