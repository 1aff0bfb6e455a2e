# Hardening of the programs the package ships: the distribution's hardening flags (stack
# protector, _FORTIFY_SOURCE, full RELRO, bind now, position-independent executables), so that a
# package made from any optimised build carries them.
#
#   sorvanto_harden_programs(<target>... [OWN_SOURCES_ONLY])
#     Links each program with the hardening link flags and compiles it, and every library of the
#     project it links (however indirectly), with the hardening compile flags. OWN_SOURCES_ONLY
#     hardens only the program's own sources; its libraries keep their flags (the application,
#     whose libraries are most of the build, while every library a root-run program links is
#     hardened through that program).
#
# The flags are those `dpkg-buildflags` gives with DEB_BUILD_MAINT_OPTIONS=hardening=+all, asked
# when the build is configured, in a clean environment (no DEB_*FLAGS_* of the caller's), less
# what the build type decides itself (optimisation, debug information) and the path mappings
# (which name the folder it was asked from). Without dpkg-buildflags, the set Debian 12 gives.
# They apply to the optimised configurations only (_FORTIFY_SOURCE needs the optimiser, and
# glibc's warning about its absence would stop a -Werror build), and never to a sanitizer build,
# whose interceptors stand in for the fortified functions. The fuzz build is a project of its
# own and never sees them. SORVANTO_HARDEN=OFF leaves every program as the build makes it.
option(SORVANTO_HARDEN "Give the shipped programs of optimised builds the distribution's hardening flags" ON)

set(SORVANTO_HARDENING_COMPILE_FLAGS)
set(SORVANTO_HARDENING_LINK_FLAGS)
if(SORVANTO_HARDEN AND NOT SORVANTO_SANITIZER_FLAGS)
  find_program(SORVANTO_DPKG_BUILDFLAGS dpkg-buildflags)
  if(SORVANTO_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND env -i PATH=$ENV{PATH} DEB_BUILD_MAINT_OPTIONS=hardening=+all ${SORVANTO_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed; configure with -DSORVANTO_HARDEN=OFF to build without hardening")
      endif()
      separate_arguments(flags UNIX_COMMAND "${flags}")
      set(sorvanto_hardening_${kind} ${flags})
    endforeach()
  else()
    set(sorvanto_hardening_CPPFLAGS -Wdate-time -D_FORTIFY_SOURCE=2)
    set(sorvanto_hardening_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
    set(sorvanto_hardening_LDFLAGS -Wl,-z,relro -Wl,-z,now)
  endif()
  foreach(flag IN LISTS sorvanto_hardening_CPPFLAGS sorvanto_hardening_CXXFLAGS)
    if(flag MATCHES "^-(O|g)" OR flag MATCHES "^-f(file|debug|macro|profile)-prefix-map=")
      continue()
    endif()
    if(flag MATCHES "^-D_FORTIFY_SOURCE=")
      # A toolchain that defines it already would see it redefined, a warning -Werror stops on.
      list(APPEND SORVANTO_HARDENING_COMPILE_FLAGS -U_FORTIFY_SOURCE)
    endif()
    list(APPEND SORVANTO_HARDENING_COMPILE_FLAGS ${flag})
  endforeach()
  list(REMOVE_DUPLICATES SORVANTO_HARDENING_COMPILE_FLAGS)
  foreach(flag IN LISTS sorvanto_hardening_LDFLAGS)
    if(NOT flag MATCHES "^-(O|g)")
      list(APPEND SORVANTO_HARDENING_LINK_FLAGS ${flag})
    endif()
  endforeach()
  list(APPEND SORVANTO_HARDENING_LINK_FLAGS -pie)
  list(REMOVE_DUPLICATES SORVANTO_HARDENING_LINK_FLAGS)
  message(STATUS "Hardening of the shipped programs: ${SORVANTO_HARDENING_COMPILE_FLAGS} ${SORVANTO_HARDENING_LINK_FLAGS}")
endif()

set(sorvanto_hardened_configurations "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")

# The project's own libraries `target` links, directly or through others, into `out`.
function(sorvanto_linked_libraries target out)
  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(type ${current} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(linked ${current} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(linked ${current} LINK_LIBRARIES)
    endif()
    foreach(item IN LISTS linked)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(NOT TARGET ${item} OR item IN_LIST seen)
        continue()
      endif()
      get_target_property(imported ${item} IMPORTED)
      if(imported)
        continue()
      endif()
      list(APPEND seen ${item})
      list(APPEND pending ${item})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(sorvanto_harden_programs)
  cmake_parse_arguments(ARG "OWN_SOURCES_ONLY" "" "" ${ARGN})
  if(NOT SORVANTO_HARDENING_COMPILE_FLAGS AND NOT SORVANTO_HARDENING_LINK_FLAGS)
    return()
  endif()
  foreach(program IN LISTS ARG_UNPARSED_ARGUMENTS)
    get_target_property(type ${program} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      message(FATAL_ERROR "sorvanto_harden_programs: ${program} is not a program")
    endif()
    set(compiled ${program})
    if(NOT ARG_OWN_SOURCES_ONLY)
      sorvanto_linked_libraries(${program} libraries)
      foreach(library IN LISTS libraries)
        get_target_property(library_type ${library} TYPE)
        if(library_type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY)$")
          list(APPEND compiled ${library})
        endif()
      endforeach()
    endif()
    foreach(target IN LISTS compiled)
      # Position-independent code for every object of the program, which is linked with -pie.
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
      target_compile_options(${target} PRIVATE
        "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,${sorvanto_hardened_configurations}>:${SORVANTO_HARDENING_COMPILE_FLAGS}>")
    endforeach()
    target_link_options(${program} PRIVATE "$<${sorvanto_hardened_configurations}:${SORVANTO_HARDENING_LINK_FLAGS}>")
  endforeach()
endfunction()
