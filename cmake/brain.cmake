# brain.bin, the page's brain model: tools/brain computes it at build time (the same bytes on every
# run) and it is embedded beside the page files under the name the page fetches.
set(brain_dir ${CMAKE_SOURCE_DIR}/tools/brain)
file(GLOB brain_sources CONFIGURE_DEPENDS ${brain_dir}/*.cpp)
list(FILTER brain_sources EXCLUDE REGEX "(_test|/main)\\.cpp$")
add_library(brain_model STATIC ${brain_sources})
target_include_directories(brain_model PUBLIC ${brain_dir})

add_executable(brain_mesh ${brain_dir}/main.cpp)
target_link_libraries(brain_mesh PRIVATE brain_model)

set(brain_out ${CMAKE_BINARY_DIR}/brain.bin)
add_custom_command(
  OUTPUT ${brain_out}
  COMMAND brain_mesh ${brain_out}
  DEPENDS brain_mesh
  COMMENT "Generating brain.bin"
  VERBATIM)
add_custom_target(brain_bin DEPENDS ${brain_out})
list(APPEND MONITOR_EMBED_EXTRA ${brain_out})

file(GLOB brain_tests CONFIGURE_DEPENDS ${brain_dir}/*_test.cpp)
add_executable(brain_tests ${brain_tests})
target_link_libraries(brain_tests PRIVATE brain_model GTest::gtest_main)
target_compile_definitions(brain_tests PRIVATE MONITOR_BRAIN_BIN="${brain_out}"
                                               MONITOR_BRAIN_TOOL="$<TARGET_FILE:brain_mesh>")
add_dependencies(brain_tests brain_bin)
gtest_discover_tests(brain_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS brain)
