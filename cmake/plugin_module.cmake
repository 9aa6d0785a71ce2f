# How the plug-in's own code is built, and how a loadable plug-in is made from it. The shipped
# library and the test-only fault build are both made here, so the two cannot drift apart.

# The plug-in runs inside the host, which knows nothing of C++: no exception may unwind into it,
# and nothing but the entry point is exported, so the code is built without exceptions or RTTI
# and with hidden symbols. Under the fuzz build it is also instrumented for coverage, so that the
# fuzzers are guided by the plug-in's own branches rather than only by the reference host's.
function(kwz_plugin_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(KWZ_FUZZ_COVERAGE)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  target_link_libraries(${target} PRIVATE kwz_warnings)
endfunction()

# kwz_add_core(<name> [FROM <core>] [FAULT_INJECTION] [LIBDEFLATE <library>])
#
# A static library of the plug-in's code, below the entry point. Without FROM it starts empty and
# each layer's folder adds its sources; with FROM it is a second build of that core's sources.
# FAULT_INJECTION turns the fault sites on, for a copy that only tests load. LIBDEFLATE names
# another build of libdeflate than kwz_libdeflate, for a copy that only tests load.
function(kwz_add_core name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "FAULT_INJECTION" "FROM;LIBDEFLATE" "")
  set(sources "")
  if(arg_FROM)
    get_target_property(sources ${arg_FROM} SOURCES)
  endif()
  if(NOT arg_LIBDEFLATE)
    set(arg_LIBDEFLATE kwz_libdeflate)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC kwz_zlib ${arg_LIBDEFLATE})
  kwz_plugin_code(${name})
  if(arg_FAULT_INJECTION)
    target_compile_definitions(${name} PUBLIC KWZ_FAULT_INJECTION)
  endif()
endfunction()

# kwz_add_plugin_module(<name> CORE <core> EXPORTS <version script> [SOURCES <file>...])
#
# A loadable plug-in: the entry point, and any further SOURCES, over <core>, named <name> with no
# "lib" prefix, at the top of the build folder where the test programs and kwzhost look for it.
# On Linux the version script keeps every symbol but the ones it names local, and nothing that
# comes from a static library (the core's, zlib's) is exported whatever its visibility, so a
# further export must be among SOURCES. The Windows DLL exports what the source marks for export,
# and its toolchain file links the run time statically.
function(kwz_add_plugin_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "CORE;EXPORTS" "SOURCES")
  add_library(${name} MODULE ${PROJECT_SOURCE_DIR}/plugin/entry.cpp ${arg_SOURCES})
  kwz_plugin_code(${name})
  target_link_libraries(${name} PRIVATE ${arg_CORE})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  if(NOT WIN32)
    cmake_path(ABSOLUTE_PATH arg_EXPORTS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${arg_EXPORTS}
      -Wl,--exclude-libs,ALL
      -Wl,--no-undefined)
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${arg_EXPORTS})
    if(KWZ_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      # clang links the sanitizer runtime into executables only; the module's references to it
      # are resolved from the program that loads it, so here they may stay undefined.
      target_link_options(${name} PRIVATE -Wl,-z,undefs)
    endif()
  endif()
endfunction()
