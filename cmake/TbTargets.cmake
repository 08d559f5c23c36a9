# Module libraries: no "lib" prefix, and nothing exported but the entries of
# their SDK revision: `main` (single) or getModuleProperties and makeModule
# (factory). On Windows each carries a version resource with its DESCRIPTION.
set(TB_SDK_DIR ${CMAKE_SOURCE_DIR}/tb_sdk)

function(tb_add_module name)
  cmake_parse_arguments(ARG "" "REVISION;DESCRIPTION" "SOURCES" ${ARGN})
  if(NOT ARG_REVISION)
    set(ARG_REVISION single)
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE tb_sdk_${ARG_REVISION})
  tb_add_version_resource(${name} "${ARG_DESCRIPTION}")
  if(ARG_REVISION STREQUAL "single")
    set(exports module)
  else()
    set(exports factory_module)
  endif()
  if(WIN32)
    target_sources(${name} PRIVATE ${TB_SDK_DIR}/${exports}.def)
  else()
    target_link_options(${name} PRIVATE -Wl,--version-script=${TB_SDK_DIR}/${exports}.map)
    if(ARG_REVISION STREQUAL "single")
      # C++ reserves the name `main`: the entry is defined under another
      # name and exported under this one.
      target_link_options(${name} PRIVATE -Wl,--defsym=main=tb_module_main)
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${TB_SDK_DIR}/${exports}.map)
  endif()
endfunction()

# A GoogleTest executable that drives module libraries through the host
# stand-in; MODULES are built before it.
function(tb_add_test name)
  if(NOT TB_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;MODULES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE host_standin GTest::gtest_main ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE TB_CHECKS=$<BOOL:${TB_CHECKS}>)
  if(ARG_MODULES)
    add_dependencies(${name} ${ARG_MODULES})
  endif()
  add_test(NAME ${name} COMMAND ${name})
endfunction()
