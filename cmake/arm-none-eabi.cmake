# Cross toolchain for the LPC1768 (Cortex-M3) with Debian's gcc-arm-none-eabi and newlib-nano.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)

# There is no OS to run a test program on: probe the compilers with a static library only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(LPC_CPU_FLAGS "-mcpu=cortex-m3 -mthumb")
set(CMAKE_C_FLAGS_INIT "${LPC_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${LPC_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${LPC_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${LPC_CPU_FLAGS} --specs=nano.specs --specs=nosys.specs")

# Headers and libraries come from the cross tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
