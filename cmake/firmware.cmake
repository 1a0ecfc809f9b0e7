# ARM image: the firmware sources and the FAT kit linked into firmware.elf, with
# firmware.bin and firmware.hex carrying the valid-user-code checksum, a map file and
# a size report at every build.
set(LPC1768_CHECKSUM "" CACHE FILEPATH "Host tool that writes the LPC17xx image checksum")
if(NOT LPC1768_CHECKSUM)
    message(FATAL_ERROR "LPC1768_CHECKSUM is not set: build the image from the host tree "
                        "(it builds lpc1768-checksum first) or pass -DLPC1768_CHECKSUM=<path>")
endif()
if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE MinSizeRel CACHE STRING "Build type of the ARM image" FORCE)
endif()
find_program(ARM_SIZE arm-none-eabi-size REQUIRED)

set(LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/platform/link/lpc1768.ld)

add_executable(firmware.elf ${FW_SOURCES} ${FATKIT_SOURCES})
target_include_directories(firmware.elf PRIVATE ${FW_INCLUDE_DIRS})
target_compile_options(firmware.elf PRIVATE
    ${WARN_FLAGS}
    -ffunction-sections -fdata-sections
    -g   # for source-level debugging; the debug sections stay in the ELF, not in the flashed image
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)
target_link_options(firmware.elf PRIVATE
    -nostartfiles
    -T${LINKER_SCRIPT}
    -Wl,--gc-sections
    -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/firmware.map,--cref)
set_target_properties(firmware.elf PROPERTIES LINK_DEPENDS ${LINKER_SCRIPT})

set(FW_BIN ${CMAKE_CURRENT_BINARY_DIR}/firmware.bin)
set(FW_HEX ${CMAKE_CURRENT_BINARY_DIR}/firmware.hex)
add_custom_command(OUTPUT ${FW_BIN} ${FW_HEX}
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:firmware.elf> ${FW_BIN}
    COMMAND ${LPC1768_CHECKSUM} patch ${FW_BIN}
    COMMAND ${CMAKE_OBJCOPY} -I binary -O ihex ${FW_BIN} ${FW_HEX}
    COMMAND ${LPC1768_CHECKSUM} verify ${FW_HEX}
    DEPENDS firmware.elf ${LPC1768_CHECKSUM}
    COMMENT "Writing firmware.bin and firmware.hex with the image checksum"
    VERBATIM)
add_custom_target(firmware_image ALL DEPENDS ${FW_BIN} ${FW_HEX})

add_custom_target(firmware_size ALL
    COMMAND ${CMAKE_COMMAND} -DSIZE=${ARM_SIZE} -DELF=$<TARGET_FILE:firmware.elf>
            -P ${CMAKE_SOURCE_DIR}/cmake/size_report.cmake
    DEPENDS firmware_image
    VERBATIM)
