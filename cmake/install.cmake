# What `cmake --install` lays out, the CMake package and pkg-config file that
# find it, and the archives CPack makes of it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(uartmem PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/api/uartmem.h)
if(NOT WIN32)
  set_target_properties(uartmem PROPERTIES VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
target_include_directories(uartmem INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS uartmem EXPORT uartmemTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(tool uartmem_cli uartmem_sim uartmem_serve)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# Beside the DLL in the Windows zip; in the documentation folder elsewhere.
if(WIN32)
  install(FILES README.md LICENSE DESTINATION .)
  install(DIRECTORY docs DESTINATION .)
  # For Visual Studio users: lib /def:uartmem.def /machine:x64 makes uartmem.lib.
  install(FILES api/uartmem.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY docs DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/uartmem)
install(EXPORT uartmemTargets NAMESPACE uartmem:: DESTINATION ${config_dir})
configure_package_config_file(cmake/uartmemConfig.cmake.in
  ${PROJECT_BINARY_DIR}/uartmemConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/uartmemConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/uartmemConfig.cmake
              ${PROJECT_BINARY_DIR}/uartmemConfigVersion.cmake
        DESTINATION ${config_dir})

# The board's agent for firmware projects: its headers, its sources, the
# example firmware to copy, and an architecture-independent CMake package
# (uartmem-agent, target uartmem::agent) that their own toolchain builds.
set(agent_data ${CMAKE_INSTALL_DATADIR}/uartmem-agent)
install(FILES target/agent.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/uartmem-agent/target)
install(FILES protocol/record.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/uartmem-agent/protocol)
install(FILES target/agent.c target/access.c target/access.S DESTINATION ${agent_data}/target)
install(DIRECTORY target/access DESTINATION ${agent_data}/target)
install(DIRECTORY target/examples DESTINATION ${agent_data})
set(agent_config_dir ${CMAKE_INSTALL_DATADIR}/cmake/uartmem-agent)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/uartmem-agentConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES cmake/uartmem-agentConfig.cmake
              ${PROJECT_BINARY_DIR}/uartmem-agentConfigVersion.cmake
        DESTINATION ${agent_config_dir})

configure_file(cmake/uartmem.pc.in ${PROJECT_BINARY_DIR}/uartmem.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/uartmem.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME uartmem)
set(CPACK_PACKAGE_VENDOR "The uartmem developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  # Set here: CPack sets its default only when it is included, too late for
  # the file name below.
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_STRIP_FILES ON)

# The .deb: library, header, CMake and pkg-config files and the tools under
# /usr, its dependencies found from what its programs link.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The uartmem developers <uartmem@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Reads and writes \
32-bit words in a target's memory over a serial line, one 12-byte command \
record per exchange. With the uartmem tool and uartmem-sim, a simulated \
target on a pseudo-terminal.")
include(CPack)
