# SPDX-License-Identifier: BSD-3-Clause
# Where `cmake --install` puts Quillon, and the Debian packages CPack builds from the same rules
# (`make package`): `quillon-cli` (the command-line tool, the simulated capture program and the
# Wireshark extcap; QtCore only) and `quillon` (the window), each with a -dbgsym package of its
# debugging symbols. The folders come from cmake/InstallDirs.cmake.

install(TARGETS quillon-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
install(TARGETS usb_sniffer RUNTIME DESTINATION ${QUILLON_LIBEXEC_DIR} COMPONENT cli)
install(TARGETS quillon-extcap RUNTIME DESTINATION ${QUILLON_EXTCAP_DIR} COMPONENT cli)
install(TARGETS quillon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)

# Wireshark looks for personal extcaps in ~/.config/wireshark/extcap (4.0) or
# ~/.local/lib/wireshark/extcap (4.1 on), never under lib/ARCH, so an install into a prefix in
# the user's home also links the extcap into both (a link: it finds the simulated capture
# program beside its target). Never while staging (DESTDIR), as CPack does.
install(CODE "
  set(_home \"\$ENV{HOME}\")
  set(_extcap \"\${CMAKE_INSTALL_PREFIX}/${QUILLON_EXTCAP_DIR}/quillon-extcap\")
  if(NOT \"\$ENV{DESTDIR}\" AND _home AND CMAKE_INSTALL_PREFIX MATCHES \"^\${_home}/\")
    foreach(_personal \"\${_home}/.config/wireshark/extcap\" \"\${_home}/.local/lib/wireshark/extcap\")
      if(NOT _extcap STREQUAL \"\${_personal}/quillon-extcap\")
        file(MAKE_DIRECTORY \"\${_personal}\")
        file(REMOVE \"\${_personal}/quillon-extcap\")
        file(CREATE_LINK \"\${_extcap}\" \"\${_personal}/quillon-extcap\" SYMBOLIC)
        message(STATUS \"Linked: \${_personal}/quillon-extcap\")
      endif()
    endforeach()
  endif()" COMPONENT cli)

set(_dist ${CMAKE_SOURCE_DIR}/dist)
set(_gen ${CMAKE_BINARY_DIR}/dist)
install(FILES ${_dist}/quillon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
install(FILES ${_dist}/quillon-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME quillon.xml
        COMPONENT gui)
install(FILES ${CMAKE_SOURCE_DIR}/resources/app-icon/quillon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT gui)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/app-icon/quillon-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quillon.png COMPONENT gui)
endforeach()
install(FILES ${_dist}/quillon-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quillon-cli COMPONENT cli)

# Compressed as Debian wants them: gzip -9 without a name or time stamp, so that two builds of
# the same sources give the same bytes.
find_program(QUILLON_GZIP gzip REQUIRED)
function(quillon_gzip in out)
  execute_process(COMMAND ${QUILLON_GZIP} -9nc ${in} OUTPUT_FILE ${out} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "gzip ${in} failed")
  endif()
endfunction()

# The man pages and the AppStream metainfo carry the version, filled in here.
set(QUILLON_VERSION ${PROJECT_VERSION})
set(_metainfo org.quillon_analyser.quillon.metainfo.xml)
configure_file(${_dist}/${_metainfo} ${_gen}/${_metainfo} @ONLY)
install(FILES ${_gen}/${_metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT gui)
foreach(page quillon:gui quillon-cli:cli)
  string(REPLACE ":" ";" page ${page})
  list(GET page 0 name)
  list(GET page 1 component)
  configure_file(${_dist}/${name}.1 ${_gen}/${name}.1 @ONLY)
  quillon_gzip(${_gen}/${name}.1 ${_gen}/${name}.1.gz)
  install(FILES ${_gen}/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()

# Each package's documentation folder: the licence in Debian's machine-readable form, the
# Debian changelog, and the README (the window's) or the jsonl reference (the tool's).
set(QUILLON_DEB_RELEASE 1)
set(QUILLON_DEB_VERSION ${PROJECT_VERSION}-${QUILLON_DEB_RELEASE})
configure_file(${_dist}/changelog.Debian ${_gen}/changelog.Debian @ONLY)
quillon_gzip(${_gen}/changelog.Debian ${_gen}/changelog.Debian.gz)
foreach(package quillon:gui quillon-cli:cli)
  string(REPLACE ":" ";" package ${package})
  list(GET package 0 name)
  list(GET package 1 component)
  install(FILES ${_dist}/copyright ${_gen}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
  install(FILES ${_dist}/${name}.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME ${name} COMPONENT ${component})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillon COMPONENT gui)
install(FILES ${CMAKE_SOURCE_DIR}/docs/jsonl.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillon-cli COMPONENT cli)

# The Debian packages. Their library dependencies are computed by dpkg-shlibdeps from what the
# programs link (Qt, the C++ runtime), never typed by hand; what no program links is named
# here: the SVG plugins that draw the icons.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quillon developers")
set(CPACK_PACKAGE_CONTACT "${QUILLON_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${QUILLON_PACKAGE_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli gui)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLON_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE quillon)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLON_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/CompletePackages.cmake)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Strict control-file permissions, as dpkg-deb itself would give them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME quillon-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "tshark | wireshark")
set(CPACK_DEBIAN_CLI_DESCRIPTION "USB 2.0 protocol analyser (command-line tool)
quillon-cli decodes USB 2.0 captures (pcap, pcapng and Quillon's own files)
into packets, transactions, transfers, control requests and descriptors, as
text or JSON lines; it captures through a capture program and converts
between the file formats. The package also holds Quillon's simulated capture
program and a Wireshark extcap that captures through Quillon.")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME quillon)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "libqt${QUILLON_QT_MAJOR}svg${QUILLON_QT_MAJOR}")
set(CPACK_COMPONENT_GUI_DEPENDS cli)
# Qt's own dialogs (file dialogs, standard buttons) in the language of the rest of the window.
if(QUILLON_QT_MAJOR EQUAL 5)
  set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "qttranslations5-l10n")
else()
  set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "qt6-translations-l10n")
endif()
set(CPACK_DEBIAN_GUI_DESCRIPTION "USB 2.0 protocol analyser
Quillon captures USB 2.0 bus traffic through a capture program and decodes it
live into packets, transactions, transfers, control requests and descriptors,
with a timeline of the bus activity and the devices enumeration shows; it
reads and writes pcap and pcapng. Rows are kept in files on disk, so captures
can run for hours.")

include(CPack)
