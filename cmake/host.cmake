# Host build: the firmware compiled against the simulated board, the simulator,
# the tools, the tests and the benchmarks.
option(LPC_SANITIZE "Build the host with ASan and UBSan" OFF)
option(LPC_BUILD_FIRMWARE "Also cross-compile the ARM image" ON)
if(LPC_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
add_compile_options(${WARN_FLAGS})

# Each layer sees only the folders it uses. The FAT kit knows nothing of cards: it sees
# its own folder, which holds the disk interface it is built against (diskio.h), and
# whoever links it provides disk_* and get_fattime.
if(FATKIT_SOURCES)
    add_library(fatkit STATIC ${FATKIT_SOURCES})
    target_include_directories(fatkit PUBLIC ${CMAKE_SOURCE_DIR}/platform/fatkit)
    target_compile_definitions(fatkit PUBLIC LPC_HOST=1)
else()
    add_library(fatkit INTERFACE)
endif()

# The firmware's folders and the host seam, for fw_host and for a test that compiles a
# few firmware sources of its own.
add_library(fw_headers INTERFACE)
target_include_directories(fw_headers INTERFACE ${FW_INCLUDE_DIRS})
target_compile_definitions(fw_headers INTERFACE LPC_HOST=1)

# The firmware for the simulated board. Its main() is entered by the simulator.
add_library(fw_host STATIC ${FW_SOURCES})
target_link_libraries(fw_host PUBLIC fw_headers)
# The firmware's main is built as firmware_main: the host process has a main of its own
# (the simulator's, which builds the board), and it enters the firmware as the chip does,
# through the reset handler of the vector table, which calls firmware_main.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/main.cpp PROPERTIES COMPILE_DEFINITIONS "main=firmware_main")
target_link_libraries(fw_host PUBLIC fatkit)

# Simulator core, peripherals and devices (no firmware symbols in here).
file(GLOB_RECURSE SIM_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/sim/core/*.cpp
    ${CMAKE_SOURCE_DIR}/sim/periph/*.cpp
    ${CMAKE_SOURCE_DIR}/sim/devices/*.cpp
    ${CMAKE_SOURCE_DIR}/sim/board/*.cpp)
list(FILTER SIM_SOURCES EXCLUDE REGEX "/sim/board/host_firmware\\.cpp$")
add_library(sim_core STATIC ${SIM_SOURCES})
target_include_directories(sim_core PUBLIC ${CMAKE_SOURCE_DIR}/sim ${CMAKE_SOURCE_DIR}/platform/chip)
target_link_libraries(sim_core PUBLIC output_file)
find_package(PNG)
if(PNG_FOUND)
    target_link_libraries(sim_core PUBLIC PNG::PNG)
    target_compile_definitions(sim_core PUBLIC SIM_HAVE_PNG=1)
endif()

# The firmware's host build on the board: its vector table and reset entry. The
# table comes from whatever firmware is linked beside it (fw_host, or a test's own).
add_library(host_firmware STATIC ${CMAKE_SOURCE_DIR}/sim/board/host_firmware.cpp)
target_include_directories(host_firmware PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(host_firmware PUBLIC sim_core)

enable_testing()
foreach(sub sim/app sim/emu tools tests bench)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${sub}/CMakeLists.txt)
        add_subdirectory(${sub})
    endif()
endforeach()

# The ARM image, built by the cross toolchain in its own tree.
find_program(ARM_GXX arm-none-eabi-g++)
if(LPC_BUILD_FIRMWARE AND ARM_GXX)
    include(ExternalProject)
    ExternalProject_Add(firmware
        SOURCE_DIR ${CMAKE_SOURCE_DIR}
        BINARY_DIR ${CMAKE_BINARY_DIR}/firmware
        CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake
                   -DCMAKE_BUILD_TYPE=MinSizeRel
                   -DLPC_WERROR=${LPC_WERROR}
                   -DLPC1768_CHECKSUM=$<TARGET_FILE:lpc1768-checksum>
        DEPENDS lpc1768-checksum
        BUILD_ALWAYS 1
        INSTALL_COMMAND "")
    set(FIRMWARE_DIR ${CMAKE_BINARY_DIR}/firmware CACHE INTERNAL "")
endif()
