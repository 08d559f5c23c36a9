# The installed SDK package, for module writers outside this tree:
#   include/tonbrick/tb_sdk/     the SDK headers
#   include/tonbrick/host/       the host stand-in's public headers
#   lib/                         both SDK revisions, both builds of the
#                                checks, the host stand-in library
#   bin/                         tbhost (where this build makes it) and the
#                                runner, named for a native tbhost: tbrunner
#                                beside it; tbrunner-linux32 or
#                                tbrunner-win32.exe in a 32-bit Linux or
#                                Win32 package, found there by the native
#                                tbhost of a sibling prefix
#   lib/cmake/TbSdk/             the package: find_package(TbSdk CONFIG)
# One prefix holds one word size and one platform; the package refuses a
# project of another.
include(CMakePackageConfigHelpers)

set(TB_PACKAGE_DIR lib/cmake/TbSdk)

install(TARGETS tb_sdk_single tb_sdk_factory tb_sdk_checks_on tb_sdk_checks_off host_standin allocation_count
  EXPORT TbSdk ARCHIVE DESTINATION lib)
if(TARGET tbhost)
  install(TARGETS tbhost EXPORT TbSdk RUNTIME DESTINATION bin)
endif()
if(WIN32)
  set(TB_INSTALLED_RUNNER tbrunner-win32.exe)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TB_INSTALLED_RUNNER tbrunner-linux32)
else()
  set(TB_INSTALLED_RUNNER tbrunner)
endif()
install(PROGRAMS $<TARGET_FILE:tbrunner> DESTINATION bin RENAME ${TB_INSTALLED_RUNNER})

install(DIRECTORY tb_sdk/ DESTINATION ${TB_INCLUDE_DIR}/tb_sdk FILES_MATCHING PATTERN "*.h" PATTERN tests EXCLUDE)
# The stand-in's public headers: what a module writer's tests and tools
# include (template/tests, docs/module-guide.md), and what those include.
set(TB_PUBLIC_HOST_HEADERS loading/ModuleLibrary.h loading/LibraryShelf.h loading/PlatformText.h
  hosting/HostedModule.h hosting/PinBuffers.h hosting/HostConditions.h hosting/ModuleKind.h checks/Validator.h testing/CallTrace.h
  allocations/AllocationCount.h)
foreach(header ${TB_PUBLIC_HOST_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES host/${header} DESTINATION ${TB_INCLUDE_DIR}/host/${folder})
endforeach()

install(EXPORT TbSdk NAMESPACE TbSdk:: FILE TbSdkExports.cmake DESTINATION ${TB_PACKAGE_DIR})
# TbTargets.cmake finds the export lists in ../tb_sdk, as in the tree.
install(FILES cmake/TbTargets.cmake cmake/TbVersionResource.cmake cmake/module_version.rc.in cmake/mingw-i686.cmake
  DESTINATION ${TB_PACKAGE_DIR}/cmake)
install(FILES tb_sdk/module.map tb_sdk/module.def tb_sdk/factory_module.map tb_sdk/factory_module.def
  DESTINATION ${TB_PACKAGE_DIR}/tb_sdk)

math(EXPR TB_POINTER_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
configure_package_config_file(cmake/TbSdkConfig.cmake.in ${PROJECT_BINARY_DIR}/TbSdkConfig.cmake
  INSTALL_DESTINATION ${TB_PACKAGE_DIR})
# The package itself refuses a project of another word size, saying why and
# what to do; a version file's refusal would name neither.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TbSdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/TbSdkConfig.cmake ${PROJECT_BINARY_DIR}/TbSdkConfigVersion.cmake
  DESTINATION ${TB_PACKAGE_DIR})

# The API reference, from the contract comments of the public headers, goes
# with the package that scripts/install-sdk installs, to
# share/doc/TbSdk/html/index.html.
option(TB_API_REFERENCE "Build the API reference with doxygen and install it with the SDK" ${TB_SDK_ONLY})
if(TB_API_REFERENCE)
  find_program(TB_DOXYGEN doxygen)
  if(NOT TB_DOXYGEN)
    message(FATAL_ERROR "TB_API_REFERENCE is on, and doxygen is not installed: install it (apt-get install doxygen), "
      "or configure with -DTB_API_REFERENCE=OFF to leave the reference out")
  endif()
  # docs/Doxyfile names its inputs from the tree's top; only the output
  # moves into the build folder.
  file(WRITE ${PROJECT_BINARY_DIR}/Doxyfile.package
    "@INCLUDE = ${PROJECT_SOURCE_DIR}/docs/Doxyfile\nOUTPUT_DIRECTORY = ${PROJECT_BINARY_DIR}/doxygen\n")
  file(GLOB_RECURSE reference_inputs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tb_sdk/*.h ${PROJECT_SOURCE_DIR}/host/*.h)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doxygen/html/index.html
    COMMAND ${TB_DOXYGEN} ${PROJECT_BINARY_DIR}/Doxyfile.package
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DEPENDS ${reference_inputs} ${PROJECT_SOURCE_DIR}/docs/Doxyfile ${PROJECT_SOURCE_DIR}/docs/reference.md
    COMMENT "Writing the API reference with doxygen")
  add_custom_target(tb_api_reference ALL DEPENDS ${PROJECT_BINARY_DIR}/doxygen/html/index.html)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/doxygen/html/ DESTINATION share/doc/TbSdk/html)
endif()
