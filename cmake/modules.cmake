# monitor_module(name DIR dir [SOURCES files...] [EXCLUDE files...] [DEPS targets...]
#                [TEST_PROPERTIES ctest properties...])
#
# Builds one subsystem as a static library. Without SOURCES every .cpp of DIR is taken, except
# tests (*_test.cpp) and the other platforms' units (MONITOR_OTHER_PLATFORMS), which never
# compile. Tests beside the sources
# (name_test.cpp, matched to the module's own sources when SOURCES is given) form one test
# executable per module, registered with CTest.
# Suites that run only inside a network namespace (or a login session with a keyring) their outer
# test creates, by the binary running itself again there: ctest lists the outer test alone.
set(MONITOR_NAMESPACE_ONLY_TESTS "-InNamespace.*:inNamespace.*:inKeyring.*")

# Test code compiles in half the time with light optimisation and line tables only; the code
# under test keeps the build's own flags, and so do the test support the benchmarks share.
set(MONITOR_TEST_COMPILE_OPTIONS -Og -g1)

function(monitor_module name)
  set(other_platform_units "_(${MONITOR_OTHER_PLATFORMS})(_test)?\\.cpp$")
  cmake_parse_arguments(M "" "DIR" "SOURCES;EXCLUDE;DEPS;TEST_PROPERTIES" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/${M_DIR})
  if(M_SOURCES)
    set(sources "")
    set(tests "")
    foreach(s ${M_SOURCES})
      if(s MATCHES "${other_platform_units}")
        continue()
      endif()
      list(APPEND sources ${dir}/${s})
      get_filename_component(stem ${s} NAME_WE)
      foreach(variant ${stem}_test.cpp ${stem}_${MONITOR_PLATFORM}_test.cpp)
        if(EXISTS ${dir}/${variant})
          list(APPEND tests ${dir}/${variant})
        endif()
      endforeach()
    endforeach()
  else()
    file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
    set(sources "")
    set(tests "")
    foreach(f ${all})
      get_filename_component(base ${f} NAME)
      if(base IN_LIST M_EXCLUDE OR base STREQUAL "main.cpp")
        continue()
      endif()
      get_filename_component(stem ${f} NAME_WE)
      string(REGEX REPLACE "_test$" "" owner ${stem})
      set(skip FALSE)
      foreach(e ${M_EXCLUDE})
        get_filename_component(estem ${e} NAME_WE)
        if(owner STREQUAL estem)
          set(skip TRUE)
        endif()
      endforeach()
      if(skip OR base MATCHES "${other_platform_units}")
        continue()
      endif()
      if(base MATCHES "_test\\.cpp$")
        list(APPEND tests ${f})
      else()
        list(APPEND sources ${f})
      endif()
    endforeach()
  endif()

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()

  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} test_support GTest::gmock GTest::gtest_main)
    target_compile_options(${name}_tests PRIVATE ${MONITOR_TEST_COMPILE_OPTIONS})
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 TEST_FILTER ${MONITOR_NAMESPACE_ONLY_TESTS}
      PROPERTIES LABELS ${name} ${M_TEST_PROPERTIES})
  endif()
endfunction()
