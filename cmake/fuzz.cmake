# libFuzzer targets, configured only with -DMONITOR_FUZZ=ON and clang (scripts/fuzz does both in a
# build folder of its own). Every src/<module>/fuzz/<name>_fuzz.cpp is one target <name>_fuzz,
# linked against its module; the modules and the test support are compiled with the fuzzer's
# coverage and the address and undefined-behaviour checks, which stop at the first fault. The
# executables land in <build>/fuzz, their seeds are tests/fixtures/fuzz/<name>.
option(MONITOR_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(NOT MONITOR_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "MONITOR_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
endif()

# clang 14 cannot emit the function-type check for coroutine bodies ("Cannot represent a difference
# across sections"), so that one check of the undefined-behaviour set stays off.
set(fuzz_checks -fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=all
                -fno-omit-frame-pointer)
set(fuzz_modules core settings telemetry disks flows history ai router router_side service
                 desktop test_support)
foreach(m ${fuzz_modules})
  if(NOT TARGET ${m})
    continue()
  endif()
  get_target_property(kind ${m} TYPE)
  if(NOT kind STREQUAL "INTERFACE_LIBRARY")
    target_compile_options(${m} PRIVATE -fsanitize=fuzzer-no-link ${fuzz_checks})
  endif()
endforeach()

file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*/fuzz/*_fuzz.cpp)
add_custom_target(fuzz_targets)
foreach(f ${fuzz_sources})
  get_filename_component(stem ${f} NAME_WE)
  get_filename_component(dir ${f} DIRECTORY)
  get_filename_component(dir ${dir} DIRECTORY)
  get_filename_component(module ${dir} NAME)
  add_executable(${stem} ${f})
  target_link_libraries(${stem} PRIVATE ${module} test_support)
  if(module STREQUAL "router")
    target_link_libraries(${stem} PRIVATE router_side)  # the units the program loads as a module
  endif()
  target_compile_options(${stem} PRIVATE -fsanitize=fuzzer ${fuzz_checks})
  target_link_options(${stem} PRIVATE -fsanitize=fuzzer ${fuzz_checks})
  set_target_properties(${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzz_targets ${stem})
endforeach()
