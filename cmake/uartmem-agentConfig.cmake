# uartmem::agent for a firmware's own build, from an installed tree: the
# board's agent as sources (the core, and the accesses access.S and access.c
# choose for the architecture being built), compiled by the firmware's
# toolchain with its flags. Nothing here was built for any machine, so the
# version file accepts any (a 32-bit cross build from a 64-bit host's tree).
get_filename_component(_uartmem_agent_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET uartmem::agent)
  if(NOT CMAKE_ASM_COMPILER_LOADED)
    message(FATAL_ERROR
      "uartmem::agent has assembly sources: enable ASM, e.g. project(firmware C ASM)")
  endif()
  set(_uartmem_agent_sources "${_uartmem_agent_prefix}/share/uartmem-agent/target")
  add_library(uartmem::agent INTERFACE IMPORTED)
  set_target_properties(uartmem::agent PROPERTIES
    INTERFACE_SOURCES
      "${_uartmem_agent_sources}/agent.c;${_uartmem_agent_sources}/access.c;${_uartmem_agent_sources}/access.S"
    INTERFACE_INCLUDE_DIRECTORIES "${_uartmem_agent_prefix}/include/uartmem-agent")
  unset(_uartmem_agent_sources)
endif()
unset(_uartmem_agent_prefix)
