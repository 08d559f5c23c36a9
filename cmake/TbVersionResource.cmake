# Windows version resource of a module DLL: product name (TB_PRODUCT_NAME,
# else the project's name), module name, the project's version and a short
# description, shown in the file's properties.
if(WIN32)
  enable_language(RC)
endif()

function(tb_add_version_resource name description)
  if(NOT WIN32)
    return()
  endif()
  if(NOT TB_PRODUCT_NAME)
    set(TB_PRODUCT_NAME ${PROJECT_NAME})
  endif()
  set(TB_MODULE_NAME ${name})
  set(TB_MODULE_DESCRIPTION "${description}")
  if(NOT TB_MODULE_DESCRIPTION)
    set(TB_MODULE_DESCRIPTION ${name})
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/module_version.rc.in ${rc} @ONLY)
  target_sources(${name} PRIVATE ${rc})
endfunction()
