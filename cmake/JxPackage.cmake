# What `cmake --install` puts in place beside the programs (each folder installs its own
# executable), and the Debian package CPack makes of it:
#   bin/                          Korvane, JX740_Updater, jx740-update, jx740-ctl, jx740d,
#                                 jx740-sim
#   lib/<triplet>/jx740/          libSiUSBXp.so, found by Korvane through its run path
#   lib/udev/rules.d/             the rule that opens the amplifiers to their users
#   lib/systemd/user/, share/dbus-1/services/
#                                 jx740d as a user service (not enabled) and on the session bus
#   share/applications, share/metainfo, share/icons/hicolor/
#                                 each program's menu entry, metadata and icons, all named
#                                 after its desktop id
#   share/mime/packages/          the type of the console's configuration files (.jxcx)
#   share/man/man1/               each program's manual page, made from its --help
#   share/bash-completion/completions/
#                                 the completion of jx740-ctl and jx740-update
#   share/doc/jx740-tools/        the copyright and the changelog
# The full list is tests/packaging/installed-files.txt.in; the install test and
# tools/check-package.sh hold every installation to it.

install(TARGETS SiUSBXp LIBRARY DESTINATION ${JX_INSTALL_PRIVATE_LIBDIR})
# udev reads lib/udev/rules.d under the /usr prefix, whatever the library folder is called.
install(FILES ${PROJECT_SOURCE_DIR}/resources/udev/70-jx740.rules DESTINATION lib/udev/rules.d)

# jx_install_desktop_files(ID FOLDER ICON)
# The desktop entry FOLDER/ID.desktop and FOLDER/ID.metainfo.xml, and the icon drawn in
# FOLDER/ICON.svg with its renderings FOLDER/icons/ICON-<size>.png, installed under ID.
function(jx_install_desktop_files id folder icon)
  install(FILES ${folder}/${id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${folder}/${id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${folder}/${icon}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${id}.svg)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${folder}/icons/${icon}-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${id}.png)
  endforeach()
endfunction()

if(JX_BUILD_GUI)
  jx_install_desktop_files(org.jx740.Korvane ${PROJECT_SOURCE_DIR}/resources/korvane korvane)
  # The desktop's MIME database picks it up (dpkg's trigger runs update-mime-database).
  install(FILES ${PROJECT_SOURCE_DIR}/resources/korvane/org.jx740.Korvane.mime.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME org.jx740.Korvane.xml)
  jx_install_desktop_files(org.jx740.Updater ${PROJECT_SOURCE_DIR}/resources/updater
                           jx740-updater)
endif()

# What Debian asks of every package: its copyright and its changelog (compressed as
# dpkg-deb expects: gzip at most, without a timestamp), under share/doc/<package>.
set(JX_PACKAGE_NAME jx740-tools)
set(JX_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${JX_PACKAGE_NAME})

# jx_install_compressed(SOURCE DESTINATION): SOURCE, compressed at build time, installed in
# DESTINATION under its own name with .gz.
function(jx_install_compressed source destination)
  get_filename_component(name ${source} NAME)
  set(compressed ${PROJECT_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/compressed
    COMMAND gzip -9nc ${source} > ${compressed}
    DEPENDS ${source}
    COMMENT "Compressing ${name}")
  string(MAKE_C_IDENTIFIER "jx_compressed_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()

install(FILES ${PROJECT_SOURCE_DIR}/resources/package/copyright DESTINATION ${JX_PACKAGE_DOCDIR})
jx_install_compressed(${PROJECT_SOURCE_DIR}/resources/package/changelog ${JX_PACKAGE_DOCDIR})

# The expected installation, relative to the prefix, with this build's folder names.
configure_file(${PROJECT_SOURCE_DIR}/tests/packaging/installed-files.txt.in
               ${PROJECT_BINARY_DIR}/installed-files.txt @ONLY)

# The Debian package: `cpack` in the build folder makes jx740-tools_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${JX_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Orlenta")
set(CPACK_PACKAGE_CONTACT "JX740 tools <tools@jx740.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console and firmware updater for JX740 USB audio amplifiers")
# The long description as dpkg shows it: lines of at most 80 columns (with their leading blank).
set(CPACK_PACKAGE_DESCRIPTION
    "Korvane, a configuration console shaped as a mixing desk, and JX740 Updater,
which brings the firmware of JX740 amplifiers (KT210, KT235, KT260, RV120) up
to date; jx740-ctl and jx740-update, their command-line twins for scripts and
many amplifiers at once. With the USB bridge library, a udev rule that lets the
members of group plugdev and the user at the seat reach the amplifiers without
root, and jx740-sim, virtual amplifiers to try the tools without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The libraries the programs link (Qt, libc, ...) come from dpkg-shlibdeps; the window system's
# plugins are loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# jx740-sim usb runs programs under umockdev's preload, which comes with umockdev.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev, umockdev")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://jx740.org/tools")
include(CPack)
