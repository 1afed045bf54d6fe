# Firmware files made by the GNU toolchain, for the image readers' tests and
# fuzzers and the tool's end-to-end tests: an ARM image (code in flash, data
# copied to RAM, a block past a gap), the Intel HEX and S-record files that
# objcopy makes of it at three bases (so every record type occurs), its
# raw bytes as objcopy lays them out, and the host compiler's own 64-bit ELF.
# UARTMEM_IMAGE_FILES names the folder; target uartmem_image_files makes it.
find_program(UARTMEM_ARM_GCC arm-none-eabi-gcc)
find_program(UARTMEM_ARM_OBJCOPY arm-none-eabi-objcopy)
find_program(UARTMEM_HOST_CC NAMES cc gcc clang PATHS /usr/bin NO_CMAKE_FIND_ROOT_PATH)
find_program(UARTMEM_HOST_OBJCOPY objcopy PATHS /usr/bin NO_CMAKE_FIND_ROOT_PATH)
if(NOT UARTMEM_ARM_GCC OR NOT UARTMEM_ARM_OBJCOPY OR NOT UARTMEM_HOST_CC OR NOT UARTMEM_HOST_OBJCOPY)
  message(FATAL_ERROR "The image tests need arm-none-eabi-gcc, its objcopy and a host C compiler "
                      "(gcc-arm-none-eabi binutils-arm-none-eabi gcc)")
endif()

set(UARTMEM_IMAGE_FILES ${CMAKE_CURRENT_BINARY_DIR}/image-files)
set(source ${CMAKE_CURRENT_LIST_DIR}/firmware)
set(elf ${UARTMEM_IMAGE_FILES}/firmware.elf)
set(objcopy ${UARTMEM_ARM_OBJCOPY})
add_custom_command(OUTPUT ${elf}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${UARTMEM_IMAGE_FILES}
  COMMAND ${UARTMEM_ARM_GCC} -mcpu=cortex-m3 -mthumb -O0 -fno-toplevel-reorder -nostdlib
          -nostartfiles -T ${source}/firmware.ld -o ${elf} ${source}/main.c ${source}/second.c
  DEPENDS ${source}/main.c ${source}/second.c ${source}/firmware.ld VERBATIM)
set(outputs ${elf})
# name, the shift objcopy gives every address
foreach(variant "firmware;0" "low;-0x08000000" "mid;-0x07FF0000")
  list(GET variant 0 name)
  list(GET variant 1 shift)
  add_custom_command(OUTPUT ${UARTMEM_IMAGE_FILES}/${name}.hex ${UARTMEM_IMAGE_FILES}/${name}.srec
    COMMAND ${objcopy} -O ihex --change-addresses ${shift} ${elf} ${UARTMEM_IMAGE_FILES}/${name}.hex
    COMMAND ${objcopy} -O srec --change-addresses ${shift} ${elf} ${UARTMEM_IMAGE_FILES}/${name}.srec
    DEPENDS ${elf} VERBATIM)
  list(APPEND outputs ${UARTMEM_IMAGE_FILES}/${name}.hex ${UARTMEM_IMAGE_FILES}/${name}.srec)
endforeach()
add_custom_command(OUTPUT ${UARTMEM_IMAGE_FILES}/firmware.bin
  COMMAND ${objcopy} -O binary ${elf} ${UARTMEM_IMAGE_FILES}/firmware.bin
  DEPENDS ${elf} VERBATIM)
set(host ${UARTMEM_IMAGE_FILES}/host64.elf)
add_custom_command(OUTPUT ${host} ${UARTMEM_IMAGE_FILES}/host64.hex
  COMMAND ${CMAKE_COMMAND} -E make_directory ${UARTMEM_IMAGE_FILES}
  COMMAND ${UARTMEM_HOST_CC} -O1 -o ${host} ${source}/host.c
  COMMAND ${UARTMEM_HOST_OBJCOPY} -O ihex ${host} ${UARTMEM_IMAGE_FILES}/host64.hex
  DEPENDS ${source}/host.c VERBATIM)
list(APPEND outputs ${UARTMEM_IMAGE_FILES}/firmware.bin ${host} ${UARTMEM_IMAGE_FILES}/host64.hex)
add_custom_target(uartmem_image_files ALL DEPENDS ${outputs})
