# Where `cmake --install` puts Quillon, and the Debian package CPack builds from the same rules
# (`make package`). The simulated capture program goes into PREFIX/lib/quillon, off PATH, where
# it would shadow a real capture program; `--simulate` finds it there.
include(GNUInstallDirs)

install(TARGETS quillon quillon-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS usb_sniffer RUNTIME DESTINATION lib/quillon)

# Wireshark's global extcap folder: lib/ARCH/wireshark/extcap on Debian.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(QUILLON_EXTCAP_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/wireshark/extcap)
else()
  set(QUILLON_EXTCAP_DIR lib/wireshark/extcap)
endif()
if(TARGET quillon-extcap)
  install(TARGETS quillon-extcap RUNTIME DESTINATION ${QUILLON_EXTCAP_DIR})
endif()

set(_dist ${CMAKE_SOURCE_DIR}/dist)
install(FILES ${_dist}/quillon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_dist}/quillon-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME quillon.xml)
install(FILES ${CMAKE_SOURCE_DIR}/resources/app-icon/quillon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/app-icon/quillon-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quillon.png)
endforeach()
install(FILES ${_dist}/quillon-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quillon-cli)

# The man pages carry the version, filled in here.
set(QUILLON_VERSION ${PROJECT_VERSION})
foreach(page quillon quillon-cli)
  configure_file(${_dist}/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/jsonl.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: its dependencies are computed by dpkg-shlibdeps from the libraries the
# programs link (Qt, the C++ runtime), never typed by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillon")
set(CPACK_PACKAGE_CONTACT "Quillon maintainers <quillon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "USB 2.0 protocol analyser")
set(CPACK_PACKAGE_DESCRIPTION "Captures USB 2.0 bus traffic through a capture program and decodes it live into\npackets, transactions, transfers, control requests and descriptors; reads and writes\npcap and pcapng; includes a command-line tool and a Wireshark extcap.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tshark | wireshark")
# Qt's own dialogs (file dialogs, standard buttons) in the language of the rest of the window.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qttranslations5-l10n")
include(CPack)
