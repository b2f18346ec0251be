# SPDX-License-Identifier: BSD-3-Clause
# Where the installed files go, relative to the install prefix (GNUInstallDirs), and the
# places the programs look for the simulated capture program, which build_config.h records.
include(GNUInstallDirs)

# The simulated usb_sniffer is kept off PATH, where it would shadow a real capture program.
set(QUILLON_LIBEXEC_DIR ${CMAKE_INSTALL_LIBEXECDIR}/quillon)

# Wireshark's global extcap folder: its pkg-config variable extcap_dir (Wireshark 4.2 and
# later) taken relative to Wireshark's prefix and placed under ours; else Debian's layout.
find_package(PkgConfig QUIET)
set(_extcap_dir "")
if(PKG_CONFIG_FOUND)
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --variable=extcap_dir wireshark
                  OUTPUT_VARIABLE _ws_extcap OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --variable=prefix wireshark
                  OUTPUT_VARIABLE _ws_prefix OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_ws_extcap AND _ws_prefix AND _ws_extcap MATCHES "^${_ws_prefix}/(.+)$")
    set(_extcap_dir ${CMAKE_MATCH_1})
  endif()
endif()
if(NOT _extcap_dir AND CMAKE_LIBRARY_ARCHITECTURE)
  set(_extcap_dir lib/${CMAKE_LIBRARY_ARCHITECTURE}/wireshark/extcap)
elseif(NOT _extcap_dir)
  set(_extcap_dir ${CMAKE_INSTALL_LIBDIR}/wireshark/extcap)
endif()
set(QUILLON_EXTCAP_DIR ${_extcap_dir} CACHE STRING
    "Wireshark's extcap folder relative to the install prefix, where quillon-extcap is installed")

# The simulated capture program as seen from the installed programs (bin/ and the extcap
# folder), so that a moved prefix still finds it, and its absolute place under the prefix
# configured here, so that a copy of the extcap in a personal extcap folder finds it too.
file(RELATIVE_PATH QUILLON_SIM_FROM_BIN /p/${CMAKE_INSTALL_BINDIR} /p/${QUILLON_LIBEXEC_DIR})
file(RELATIVE_PATH QUILLON_SIM_FROM_EXTCAP /p/${QUILLON_EXTCAP_DIR} /p/${QUILLON_LIBEXEC_DIR})
# The packages install into /usr whatever prefix this build was configured with.
set(QUILLON_PACKAGE_PREFIX /usr)
set(QUILLON_SIM_INSTALLED ${CMAKE_INSTALL_PREFIX}/${QUILLON_LIBEXEC_DIR})
set(QUILLON_SIM_PACKAGED ${QUILLON_PACKAGE_PREFIX}/${QUILLON_LIBEXEC_DIR})
