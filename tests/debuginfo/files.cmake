# The typed firmware, built the ways the type reader meets it: GCC with
# DWARF 4 and 5 for Cortex-M, Clang with DWARF 5 (its addresses through
# .debug_addr), and GCC for RISC-V when that toolchain is there.
# UARTMEM_DEBUGINFO_FILES names the folder; target uartmem_debuginfo_files
# makes it, and UARTMEM_DEBUGINFO_BUILDS lists the ELF files' names,
# separated by commas.
find_program(UARTMEM_CLANG NAMES clang PATHS /usr/bin NO_CMAKE_FIND_ROOT_PATH)
find_program(UARTMEM_ARM_LD arm-none-eabi-ld)
find_program(UARTMEM_RISCV_GCC riscv64-unknown-elf-gcc)

set(UARTMEM_DEBUGINFO_FILES ${CMAKE_CURRENT_BINARY_DIR}/debuginfo-files)
set(source ${CMAKE_CURRENT_LIST_DIR}/firmware)
set(common -O0 -g -ffreestanding -nostdlib)
set(UARTMEM_DEBUGINFO_BUILDS)
set(outputs)
foreach(version 4 5)
  set(elf ${UARTMEM_DEBUGINFO_FILES}/gcc-dwarf${version}.elf)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${UARTMEM_DEBUGINFO_FILES}
    COMMAND ${UARTMEM_ARM_GCC} -mcpu=cortex-m3 -mthumb ${common} -nostartfiles -gdwarf-${version}
            -T ${source}/ram.ld -o ${elf} ${source}/typed.c
    # Its bytes from 0x20000000, for uartmem-sim --image.
    COMMAND ${UARTMEM_ARM_OBJCOPY} -O binary ${elf} ${UARTMEM_DEBUGINFO_FILES}/gcc-dwarf${version}.bin
    DEPENDS ${source}/typed.c ${source}/ram.ld VERBATIM)
  list(APPEND outputs ${elf})
  list(APPEND UARTMEM_DEBUGINFO_BUILDS gcc-dwarf${version})
endforeach()
if(UARTMEM_CLANG AND UARTMEM_ARM_LD)
  set(elf ${UARTMEM_DEBUGINFO_FILES}/clang-dwarf5.elf)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${UARTMEM_DEBUGINFO_FILES}
    COMMAND ${UARTMEM_CLANG} --target=thumbv7m-none-eabi -mcpu=cortex-m3 ${common} -gdwarf-5 -c
            -o ${elf}.o ${source}/typed.c
    COMMAND ${UARTMEM_ARM_LD} -T ${source}/ram.ld -o ${elf} ${elf}.o
    DEPENDS ${source}/typed.c ${source}/ram.ld VERBATIM)
  list(APPEND outputs ${elf})
  list(APPEND UARTMEM_DEBUGINFO_BUILDS clang-dwarf5)
endif()
if(UARTMEM_RISCV_GCC)
  set(elf ${UARTMEM_DEBUGINFO_FILES}/riscv-dwarf5.elf)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${UARTMEM_DEBUGINFO_FILES}
    COMMAND ${UARTMEM_RISCV_GCC} -march=rv32imac -mabi=ilp32 ${common} -nostartfiles -gdwarf-5
            -Wl,--no-warn-rwx-segments -T ${source}/ram.ld -o ${elf} ${source}/typed.c
    DEPENDS ${source}/typed.c ${source}/ram.ld VERBATIM)
  list(APPEND outputs ${elf})
  list(APPEND UARTMEM_DEBUGINFO_BUILDS riscv-dwarf5)
endif()
string(REPLACE ";" "," UARTMEM_DEBUGINFO_BUILDS "${UARTMEM_DEBUGINFO_BUILDS}")
add_custom_target(uartmem_debuginfo_files ALL DEPENDS ${outputs})
