# Cross toolchain for the STM32U5 (Cortex-M33, hard float).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_SIZE arm-none-eabi-size)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(KELO_CPU_FLAGS "-mcpu=cortex-m33 -mthumb -mfloat-abi=hard -mfpu=fpv5-sp-d16")
# Every object leaves its frame sizes (.su) and call graph (.ci) beside it for
# the stack bound of tools/stack.
set(KELO_STACK_FLAGS "-fstack-usage -fcallgraph-info=su")
set(CMAKE_C_FLAGS_INIT "${KELO_CPU_FLAGS} -ffunction-sections -fdata-sections ${KELO_STACK_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KELO_CPU_FLAGS} -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti ${KELO_STACK_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${KELO_CPU_FLAGS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
