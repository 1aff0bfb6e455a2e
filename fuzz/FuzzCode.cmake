# The project code each fuzz folder's targets link, included by every fuzz folder's
# CMakeLists.txt.
#
#   sorvanto_fuzz_code(<name> SOURCES ... [LIBRARIES ...] [DEFINITIONS ...])
#     <name>: the given project sources, compiled with AddressSanitizer,
#     UndefinedBehaviorSanitizer and libFuzzer's coverage, and the libraries they call. In the
#     project of every fuzz target (fuzz/CMakeLists.txt) all folders' sources go into one static
#     library, sorvanto_fuzz_code, so that a source several folders read (the log, the bounded
#     reader, the path helpers...) is compiled once rather than once per folder; <name> is then an
#     interface library that links it, and each fuzzer takes only the objects it calls from it.
#     A fuzz folder configured alone builds <name> as a static library of its own.
#     DEFINITIONS are private to the sources; in the shared library they reach every source, so
#     each must be a name no other source reads.
include_guard(GLOBAL)

set(SORVANTO_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

function(sorvanto_fuzz_code_flags target)
  target_include_directories(${target} PUBLIC ${SORVANTO_ROOT})
  target_compile_options(${target} PUBLIC ${SORVANTO_FUZZ_SANITIZERS} PRIVATE -fsanitize=fuzzer-no-link -Wall)
  target_link_options(${target} PUBLIC ${SORVANTO_FUZZ_SANITIZERS})
endfunction()

function(sorvanto_fuzz_code name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;DEFINITIONS" ${ARGN})
  if(TARGET sorvanto_fuzz_code)
    # A source listed by several folders is one source of the target: CMake compiles it once.
    target_sources(sorvanto_fuzz_code PRIVATE ${ARG_SOURCES})
    target_link_libraries(sorvanto_fuzz_code PUBLIC ${ARG_LIBRARIES})
    target_compile_definitions(sorvanto_fuzz_code PRIVATE ${ARG_DEFINITIONS})
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE sorvanto_fuzz_code)
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
    sorvanto_fuzz_code_flags(${name})
    target_link_libraries(${name} PUBLIC ${ARG_LIBRARIES})
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  endif()
endfunction()
