# Helpers that give every subsystem folder the same shape.
#
#   sorvanto_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#     One static library per folder (an interface library when it has no sources). The
#     repository root is the include root: #include "model/CleanItem.h".
#
#   sorvanto_tests(<target> SOURCES ... [DEPS ...] [PRIVATE_TEST_ROOT])
#     One GoogleTest binary per folder, registered with CTest under the folder's name.
#     PRIVATE_TEST_ROOT: the binary uses /var/lib/sorvanto-tests (the root-owned folder the test
#     builds of the root-run programs are compiled to use); each run gets one of its own
#     (tests/support/with-private-test-root).
#
#   sorvanto_test_binary(<target>)
#     What every GoogleTest binary gets, for one made by hand (one with its own add_test, say):
#     the shared test main, and the unity build below.

set(SORVANTO_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

# SORVANTO_DEBUG_INFO: the debug information of builds that have some (RelWithDebInfo, Debug):
# "full" (-g), "lines" (-g1: line tables, enough for a backtrace) or "none" (-g0). scripts/test
# asks for "lines" under CI=true, where nobody opens a debugger and full debug information is a
# large part of compiling and most of linking.
set(SORVANTO_DEBUG_INFO full CACHE STRING "Debug information: full, lines or none")
set_property(CACHE SORVANTO_DEBUG_INFO PROPERTY STRINGS full lines none)
if(SORVANTO_DEBUG_INFO STREQUAL "lines")
  add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:RelWithDebInfo,Debug>>:-g1>")
elseif(SORVANTO_DEBUG_INFO STREQUAL "none")
  add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:RelWithDebInfo,Debug>>:-g0>")
elseif(NOT SORVANTO_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "SORVANTO_DEBUG_INFO must be full, lines or none, not \"${SORVANTO_DEBUG_INFO}\"")
endif()

# SORVANTO_SANITIZE: "address" builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, "thread" with ThreadSanitizer; both stop at the first report. Only
# scripts/sanitize sets it, in build folders of its own.
set(SORVANTO_SANITIZE "" CACHE STRING "Sanitizers: empty, address (with undefined) or thread")
set_property(CACHE SORVANTO_SANITIZE PROPERTY STRINGS "" address thread)
if(SORVANTO_SANITIZE STREQUAL "address")
  set(SORVANTO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(SORVANTO_SANITIZE STREQUAL "thread")
  set(SORVANTO_SANITIZER_FLAGS -fsanitize=thread)
elseif(NOT SORVANTO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "SORVANTO_SANITIZE must be empty, address or thread, not \"${SORVANTO_SANITIZE}\"")
endif()
if(SORVANTO_SANITIZER_FLAGS)
  # The sanitizers' instrumentation makes GCC's flow-based warnings report paths that cannot
  # happen; the ordinary build keeps them.
  list(APPEND SORVANTO_WARNINGS -Wno-maybe-uninitialized)
  # -O1, the level sanitizer builds are usually made at: quicker to build than -O2, and reports
  # keep more of their frames.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${SORVANTO_SANITIZER_FLAGS};-fno-omit-frame-pointer;-O1>")
  add_link_options(${SORVANTO_SANITIZER_FLAGS})
endif()

# SORVANTO_QML_CACHEGEN: compile the QML modules ahead of time into C++ (qmlcachegen), as a
# shipped build does. scripts/test turns it off under CI=true, where compiling that generated C++
# is a quarter of the build; the QML is then compiled when it is loaded, which every UI test does.
option(SORVANTO_QML_CACHEGEN "Compile QML ahead of time" ON)
set(SORVANTO_QML_MODULE_OPTIONS)
if(NOT SORVANTO_QML_CACHEGEN)
  set(SORVANTO_QML_MODULE_OPTIONS NO_CACHEGEN)
endif()

# SORVANTO_TEST_UNITY, SORVANTO_TEST_UNITY_BATCH: test binaries compile their sources this many
# to a file (CMake's unity build; a batch of 0 puts a whole folder's tests into one file, as
# scripts/test does under CI=true). The files of a test folder then share translation units: a
# helper at namespace scope must not share its name with one of another test file of the same
# folder (unless a file keeps its names in a namespace of its own), and no file may leave a
# `using namespace` or a macro behind that changes the next (docs/architecture.md, "Tests and
# CI"). Because CI builds each folder as one file, every pair of a folder's files is compiled
# together, and adding a file cannot bring two clashing ones together in a later batch.
option(SORVANTO_TEST_UNITY "Unity build of test binaries" ON)
set(SORVANTO_TEST_UNITY_BATCH 6 CACHE STRING "Test sources per unity-build file (0: a whole folder in one)")
if(NOT SORVANTO_TEST_UNITY_BATCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SORVANTO_TEST_UNITY_BATCH must be a whole number")
endif()

function(sorvanto_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${SORVANTO_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# SORVANTO_TEST_OPTIMIZATION: the optimisation of the tests' own code (test binaries and the test
# support libraries) in builds that optimise (RelWithDebInfo, Release). The code under test keeps
# the build type's level; test code gains nothing from being optimised, and the test folders'
# unity files were the slowest units of the whole build (at -O0 a third quicker to compile than at
# -O1, which was itself about half of -O2). Empty keeps the build type's level. Sanitizer builds
# are at -O1 throughout anyway.
set(SORVANTO_TEST_OPTIMIZATION -O0 CACHE STRING "Optimisation of test code in optimised builds (empty: the build type's)")
function(sorvanto_test_optimization name)
  if(SORVANTO_TEST_OPTIMIZATION AND NOT SORVANTO_SANITIZER_FLAGS)
    target_compile_options(${name} PRIVATE
      "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:RelWithDebInfo,Release>>:${SORVANTO_TEST_OPTIMIZATION}>")
  endif()
endfunction()

# sorvanto_test_main is tests/support's library of the shared test main.
function(sorvanto_test_binary name)
  target_link_libraries(${name} PRIVATE sorvanto_test_main)
  sorvanto_test_optimization(${name})
  if(SORVANTO_TEST_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SORVANTO_TEST_UNITY_BATCH})
    # A test file included into a unity file reads to GCC as a header, whose fixtures in an
    # anonymous namespace it would warn about; in a test file they are where they belong.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(sorvanto_tests name)
  cmake_parse_arguments(ARG "PRIVATE_TEST_ROOT" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${SORVANTO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  sorvanto_test_binary(${name})
  if(ARG_PRIVATE_TEST_ROOT)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-private-test-root
                                  $<TARGET_FILE:${name}> --gtest_brief=1)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  endif()
  # "core": the tests of the folders without a user interface, the set scripts/sanitize runs.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^(ui|app|bench)(/|$)")
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS core)
  endif()
endfunction()

# sorvanto_display_test(<target>): registers a GoogleTest binary whose tests show windows, on a
# virtual X display (software rendering) when xvfb-run is installed, else on Qt's offscreen
# platform.
find_program(SORVANTO_XVFB_RUN xvfb-run)
function(sorvanto_display_test name)
  if(SORVANTO_XVFB_RUN)
    add_test(NAME ${name}
      COMMAND ${SORVANTO_XVFB_RUN} -a -s "-screen 0 1400x1000x24" $<TARGET_FILE:${name}> --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1;QT_QPA_PLATFORM=xcb")
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# Fuzzing: every fuzz target is built in one clang project (fuzz/CMakeLists.txt) in the build
# folder's fuzz/, by the CTest test fuzz_build, once per run; each fuzz test then runs its target
# from there for SORVANTO_FUZZ_SECONDS (scripts/test asks for fewer under CI=true).
#
#   sorvanto_fuzz_test(<test> <script> [script arguments...])
#     A fuzz test that runs scripts/<script> on the shared, already built fuzz folder.
set(SORVANTO_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz test fuzzes for")
if(NOT SORVANTO_FUZZ_SECONDS MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SORVANTO_FUZZ_SECONDS must be a whole number")
endif()
# SORVANTO_FUZZ_OPTIMISATION: the fuzz build's optimisation and debug flags, fixed when the main
# build is configured (scripts/test asks for "-O1 -g1" under CI=true). Each set of flags has a fuzz
# folder of its own (fuzz-O2-g, fuzz-O1-g1), so runs with different flags never rebuild each
# other's fuzz targets.
set(SORVANTO_FUZZ_OPTIMISATION "-O2 -g" CACHE STRING "Optimisation and debug flags of the fuzz build")
if(NOT SORVANTO_FUZZ_OPTIMISATION MATCHES "^-O[0-3s]( -g[0-3]?)?$")
  message(FATAL_ERROR "SORVANTO_FUZZ_OPTIMISATION must be -O<level> with an optional -g<level>, such as \"-O1 -g1\"")
endif()
string(REPLACE " " "" sorvanto_fuzz_flavour "${SORVANTO_FUZZ_OPTIMISATION}")
set(SORVANTO_FUZZ_BUILD ${CMAKE_BINARY_DIR}/fuzz${sorvanto_fuzz_flavour})

function(sorvanto_fuzz_test name script)
  add_test(NAME ${name}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/${script} ${ARGN} --seconds ${SORVANTO_FUZZ_SECONDS}
            --build-dir ${SORVANTO_FUZZ_BUILD})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS fuzz FIXTURES_REQUIRED sorvanto_fuzz_build
    ENVIRONMENT SORVANTO_FUZZ_PREBUILT=1)
endfunction()

# SORVANTO_UNITY, SORVANTO_UNITY_BATCH: every library and program of two or more translation
# units compiles its sources this many to a file (CMake's unity build; 0 puts a whole target into
# one file, as scripts/test does under CI=true). Most of a unit's time went into what every unit
# repeats: parsing the same headers, and instantiating and optimising the same inline code (the
# copies of the shared records, the standard containers of them). The rules are the test folders'
# (above): a helper in an anonymous namespace must not share its name with one of another source
# of the same target, and no source may leave a `using` declaration or a macro behind that changes
# the next. Because CI builds each target as one file, every pair of a target's sources is
# compiled together, and adding a source cannot bring two clashing ones together in a later batch.
# A developer who wants one unit per source (quicker to rebuild one file, or to see that a source
# includes what it uses) configures with -DSORVANTO_UNITY=OFF; the larger targets then start from
# a precompiled header instead (below).
option(SORVANTO_UNITY "Unity build of the libraries and programs" ON)
set(SORVANTO_UNITY_BATCH 8 CACHE STRING "Sources per unity-build file of a library or program (0: a whole target in one)")
if(NOT SORVANTO_UNITY_BATCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SORVANTO_UNITY_BATCH must be a whole number")
endif()

# SORVANTO_PRECOMPILED_HEADERS: when the unity build is off, a library or program of at least
# SORVANTO_PCH_MIN_UNITS translation units compiles the standard headers most of the code includes
# once, into a precompiled header of its own, and every unit of it starts from that: parsing them
# was a third to a half of a small library unit. A smaller target would spend more on the header
# than its units save, and so would a unity-built target, which parses them once per file anyway.
# Each target makes its own header with its own flags (the flags of the libraries differ: -fPIC
# for those that reach Qt, -O0 for test support), so no unit is ever refused its header. The
# headers are the standard ones alone: a project header in them would rebuild a whole target at
# every change of it.
# With ccache, the launcher allows ccache's pch_defines and time_macros (top-level
# CMakeLists.txt), without which no unit that uses a precompiled header is cached.
option(SORVANTO_PRECOMPILED_HEADERS "Precompile the standard headers in the larger targets" ON)
set(SORVANTO_PCH_MIN_UNITS 6 CACHE STRING "Translation units a target needs for a precompiled header")
include(${CMAKE_CURRENT_LIST_DIR}/StandardHeaders.cmake)
set(SORVANTO_PCH_GCC12_WARNINGS -Wno-error=array-bounds -Wno-error=stringop-overflow)

# Gives every library and program of the folders below `directory` its unity build or, without
# one, its precompiled header when it is large enough; run once, after every folder was added.
# Test binaries chose their unity build themselves (sorvanto_test_binary).
function(sorvanto_compile_shapes directory)
  get_directory_property(targets DIRECTORY ${directory} BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    # The project's own sources: generated ones (QML compiled ahead of time) do not count.
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_BINARY_DIR}/")
    list(LENGTH sources count)
    get_target_property(unity ${target} UNITY_BUILD)
    if(unity)
      continue()
    endif()
    if(SORVANTO_UNITY AND count GREATER_EQUAL 2)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SORVANTO_UNITY_BATCH})
      # A source included into a unity file reads to GCC as a header, whose types in an
      # anonymous namespace it would warn about when a member uses them; in a source file they
      # are where they belong.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    elseif(SORVANTO_PRECOMPILED_HEADERS AND count GREATER_EQUAL SORVANTO_PCH_MIN_UNITS)
      target_precompile_headers(${target} PRIVATE ${SORVANTO_PCH_HEADERS})
      # GCC 12's flow-based warnings report std::string's own copies (char_traits.h) as out of
      # bounds or overflowing in a few units once they start from a precompiled header (a
      # std::string built from a literal and appended to, say), where the same units compile
      # clean without one. In those targets these warnings are printed but do not stop the build.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE ${SORVANTO_PCH_GCC12_WARNINGS})
      endif()
    endif()
  endforeach()
  get_directory_property(folders DIRECTORY ${directory} SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    sorvanto_compile_shapes(${folder})
  endforeach()
endfunction()
