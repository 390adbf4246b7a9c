# What `cmake --install` puts on the system, and the Debian package CPack builds from it: the
# executable and its window and router modules, its menu entry and icons, AppStream metadata, the
# manual page and the licence of the embedded font. Dependencies come from the binaries through
# dpkg-shlibdeps.
include(GNUInstallDirs)
set(app_id io.kesto.Monitor)
set(pkg_dir ${CMAKE_SOURCE_DIR}/packaging)
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(m monitor-window monitor-router)
  if(TARGET ${m})
    install(TARGETS ${m} LIBRARY DESTINATION ${module_dir})
  endif()
endforeach()
install(FILES ${pkg_dir}/${app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${pkg_dir}/${app_id}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

configure_file(${pkg_dir}/${app_id}.metainfo.xml ${pkg_out}/${app_id}.metainfo.xml @ONLY)
install(FILES ${pkg_out}/${app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Compressed without a time stamp, so a package built twice is the same.
find_program(GZIP gzip REQUIRED)
configure_file(${pkg_dir}/monitor.1 ${pkg_out}/monitor.1 @ONLY)
configure_file(${pkg_dir}/changelog ${pkg_out}/changelog @ONLY)
set(pkg_files "")
foreach(f monitor.1 changelog)
  add_custom_command(OUTPUT ${pkg_out}/${f}.gz
    COMMAND ${GZIP} -9nc ${pkg_out}/${f} > ${pkg_out}/${f}.gz
    DEPENDS ${pkg_out}/${f} VERBATIM)
  list(APPEND pkg_files ${pkg_out}/${f}.gz)
endforeach()
install(FILES ${pkg_out}/monitor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg_out}/changelog.gz ${pkg_dir}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(font_licence)
  install(FILES ${font_licence} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The icon at every hicolor size, drawn from the one picture.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
foreach(size 16 22 24 32 48 64 128 256 512)
  set(png ${pkg_out}/icons/${size}/${app_id}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_out}/icons/${size}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} ${pkg_dir}/${app_id}.svg -o ${png}
    DEPENDS ${pkg_dir}/${app_id}.svg VERBATIM)
  list(APPEND pkg_files ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(package_files ALL DEPENDS ${pkg_files})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME monitor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KESTO <monitor@kesto.io>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "telemetry dashboard for this computer and its network")
set(CPACK_PACKAGE_DESCRIPTION
    "Samples the processor, memory, network, GPU, disks with their SMART health,\n\
clock and sensors, local AI servers and its own cost four times a second and\n\
shows them in its own window, with a per-day history and a map of the\n\
network's connections.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/deb)
include(CPack)
