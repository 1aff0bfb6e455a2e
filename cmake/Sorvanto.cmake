# Helpers that give every subsystem folder the same shape.
#
#   sorvanto_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#     One static library per folder (an interface library when it has no sources). The
#     repository root is the include root: #include "model/CleanItem.h".
#
#   sorvanto_tests(<target> SOURCES ... [DEPS ...])
#     One GoogleTest binary per folder, registered with CTest under the folder's name.

set(SORVANTO_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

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
