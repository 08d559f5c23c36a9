# Building module libraries and their tests against the SDK. The same file
# serves this tree, a project that adds this tree with add_subdirectory or
# FetchContent, and a project that finds the installed package
# (find_package(TbSdk CONFIG)); it names the SDK only by its TbSdk:: targets.
#
# Module libraries: no "lib" prefix, and nothing exported but the entries of
# their SDK revision: `main` (single) or getModuleProperties and makeModule
# (factory). On Windows each carries a version resource with its DESCRIPTION.
include(${CMAKE_CURRENT_LIST_DIR}/TbVersionResource.cmake)

# A 32-bit x86 module computes in SSE2 registers, as the SDK does and as
# 64-bit code does: x87 code keeps excess precision, so a value rounded to
# float before a comparison in one build is not in another, and it runs
# several times slower. The host's machines all have SSE2.
# Its host may be built by a compiler that keeps the stack 4-byte aligned at
# a call: nothing may assume more on entry, so a function that spills an SSE
# register to an aligned slot aligns its own frame first.
set(TB_X86_32_COMPILE_OPTIONS "")
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|x86_64|AMD64)$")
  set(TB_X86_32_COMPILE_OPTIONS -msse2 -mfpmath=sse
    $<IF:$<CXX_COMPILER_ID:GNU>,-mincoming-stack-boundary=2,-mstackrealign>)
endif()

# tb_add_module(NAME [REVISION single|factory] [DESCRIPTION text] SOURCES file...)
# The SDK's checks are on when TB_CHECKS is true where this is called: a
# failed check reports and stops the process. Without them the SDK takes its
# safe fallback paths silently; ship with TB_CHECKS off.
function(tb_add_module name)
  cmake_parse_arguments(ARG "" "REVISION;DESCRIPTION" "SOURCES" ${ARGN})
  if(NOT ARG_REVISION)
    set(ARG_REVISION single)
  endif()
  if(ARG_REVISION STREQUAL "single")
    set(exports module)
  elseif(ARG_REVISION STREQUAL "factory")
    set(exports factory_module)
  else()
    message(FATAL_ERROR "tb_add_module(${name}): REVISION is \"${ARG_REVISION}\"; it must be single or factory")
  endif()
  if(TB_CHECKS)
    set(checks TbSdk::checks_on)
  else()
    set(checks TbSdk::checks_off)
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${name} PRIVATE ${TB_X86_32_COMPILE_OPTIONS})
  # The whole SDK archive goes in: nothing in the module refers to the entry
  # or to the library-load notification, yet the library must carry both.
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,TbSdk::${ARG_REVISION}>" ${checks})
  tb_add_version_resource(${name} "${ARG_DESCRIPTION}")
  # The export lists lie in tb_sdk/ beside this file's folder, in a source
  # tree and in the installed package alike.
  set(list_base ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tb_sdk/${exports})
  if(WIN32)
    target_sources(${name} PRIVATE ${list_base}.def)
  else()
    target_link_options(${name} PRIVATE -Wl,--version-script=${list_base}.map)
    if(ARG_REVISION STREQUAL "single")
      # C++ reserves the name `main`: the entry is defined under another
      # name and exported under this one.
      target_link_options(${name} PRIVATE -Wl,--defsym=main=tb_module_main)
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${list_base}.map)
  endif()
endfunction()

# GoogleTest for the tests: built from the Debian sources when they are
# there (they build for every target, 32-bit and MinGW included), else the
# installed package.
function(tb_use_googletest)
  if(TARGET GTest::gtest_main)
    return()
  endif()
  if(EXISTS /usr/src/googletest/CMakeLists.txt)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
endfunction()

# tb_add_test(NAME SOURCES file... [MODULES target...] [LIBS target...])
# A GoogleTest executable that drives module libraries through the host
# stand-in; the MODULES are built before it and land beside it, where the
# stand-in looks for them. Skipped in a project that sets TB_TESTS off.
function(tb_add_test name)
  if(DEFINED TB_TESTS AND NOT TB_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;MODULES;LIBS" ${ARGN})
  tb_use_googletest()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE TbSdk::host_standin GTest::gtest_main ${ARG_LIBS})
  # The program counts heap allocations, so that the conformance battery's
  # allocation check runs in it as it does in tbrunner. Not on Windows: a
  # module DLL allocates with its own runtime, which no program can count,
  # and there the replacement slows the program's own allocations.
  if(NOT WIN32)
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,TbSdk::allocation_count>")
  endif()
  target_compile_definitions(${name} PRIVATE TB_CHECKS=$<BOOL:${TB_CHECKS}>)
  if(ARG_MODULES)
    add_dependencies(${name} ${ARG_MODULES})
  endif()
  add_test(NAME ${name} COMMAND ${name})
endfunction()
