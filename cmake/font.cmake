# RussoOne.ttf for the page: the npm package ships only web subsets (woff2), so the Cyrillic and
# Latin subsets are unpacked and merged into one TrueType file at build time. The result and the
# font's licence are embedded beside the page files.
set(font_package ${CMAKE_SOURCE_DIR}/node_modules/@fontsource/russo-one)
if(EXISTS ${font_package}/files/russo-one-latin-400-normal.woff2)
  find_program(WOFF2_DECOMPRESS woff2_decompress)
  # pyftmerge is python3-fonttools' merger; a Python of its own (pyenv, venv) earlier on PATH may
  # lack the module, so the system interpreter is tried before any other.
  find_program(PYFTMERGE pyftmerge)
  if(PYFTMERGE)
    set(font_merge ${PYFTMERGE})
  else()
    foreach(py /usr/bin/python3 python3)
      execute_process(COMMAND ${py} -c "import fontTools.merge" RESULT_VARIABLE rc
                      OUTPUT_QUIET ERROR_QUIET)
      if(rc EQUAL 0)
        set(font_merge ${py} -m fontTools.merge)
        break()
      endif()
    endforeach()
  endif()
  if(WOFF2_DECOMPRESS AND font_merge)
    set(font_work ${CMAKE_BINARY_DIR}/font)
    set(font_out ${CMAKE_BINARY_DIR}/RussoOne.ttf)
    set(font_licence ${CMAKE_BINARY_DIR}/RussoOne-OFL.txt)
    set(font_inputs "")
    set(font_parts "")
    foreach(subset latin cyrillic)
      set(src ${font_package}/files/russo-one-${subset}-400-normal.woff2)
      list(APPEND font_inputs ${src})
      list(APPEND font_parts ${font_work}/russo-one-${subset}-400-normal.ttf)
    endforeach()
    add_custom_command(
      OUTPUT ${font_out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${font_work}
      COMMAND ${CMAKE_COMMAND} -E copy ${font_inputs} ${font_work}
      COMMAND ${CMAKE_COMMAND} -E chdir ${font_work} ${WOFF2_DECOMPRESS} russo-one-latin-400-normal.woff2
      COMMAND ${CMAKE_COMMAND} -E chdir ${font_work} ${WOFF2_DECOMPRESS} russo-one-cyrillic-400-normal.woff2
      COMMAND ${font_merge} --output-file=${font_out} ${font_parts}
      DEPENDS ${font_inputs}
      COMMENT "Building RussoOne.ttf from the woff2 subsets"
      VERBATIM)
    add_custom_command(
      OUTPUT ${font_licence}
      COMMAND ${CMAKE_COMMAND} -E copy ${font_package}/LICENSE ${font_licence}
      DEPENDS ${font_package}/LICENSE
      VERBATIM)
    list(APPEND MONITOR_EMBED_EXTRA ${font_out} ${font_licence})
  else()
    message(WARNING "woff2_decompress or fontTools merge missing: the page falls back to system fonts")
  endif()
else()
  message(STATUS "node_modules/@fontsource/russo-one missing (run npm ci): no RussoOne.ttf")
endif()
