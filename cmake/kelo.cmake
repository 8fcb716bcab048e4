# Shared build rules for firmware libraries, host-only code and tests.

set(KELO_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)

# kelo_firmware_library(name SOURCES ... [PUBLIC_INCLUDES ...] [DEPS ...])
# A library that is part of the image: built for the device too, without
# exceptions and RTTI, warnings as errors.
function(kelo_firmware_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_INCLUDES;DEPS;HOST_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(KELO_HOST AND ARG_HOST_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_HOST_DEPS})
  endif()
  target_compile_options(${name} PRIVATE ${KELO_WARNINGS}
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  set_property(GLOBAL APPEND PROPERTY KELO_FIRMWARE_LIBRARIES ${name})
endfunction()

# kelo_host_library(name SOURCES ... [PUBLIC_INCLUDES ...] [DEPS ...])
# Simulation, tools and test support: host only, exceptions allowed.
function(kelo_host_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_INCLUDES;DEPS" ${ARGN})
  if(NOT KELO_HOST)
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${KELO_WARNINGS})
endfunction()

# kelo_test(name SOURCES ... [DEPS ...] LABELS ... [TIMEOUT s])
# A GoogleTest binary registered with CTest under the given labels.
function(kelo_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT KELO_HOST)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE ${KELO_WARNINGS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# Adds every immediate sub-folder of the current folder that has a
# CMakeLists.txt, in name order, so a new module needs no edit of its parent.
function(kelo_add_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
