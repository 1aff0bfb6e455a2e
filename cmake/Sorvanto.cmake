# Helpers that give every subsystem folder the same shape.
#
#   sorvanto_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#     One static library per folder (an interface library when it has no sources). The
#     repository root is the include root: #include "model/CleanItem.h".
#
#   sorvanto_tests(<target> SOURCES ... [DEPS ...])
#     One GoogleTest binary per folder, registered with CTest under the folder's name.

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

function(sorvanto_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${SORVANTO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} sorvanto_test_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
