# SPDX-License-Identifier: BSD-3-Clause
# Qt 5.15 or Qt 6 for the whole build (QUILLON_QT_MAJOR). The build files name Qt's targets and
# functions without the version (Qt::Core, qt_add_resources), which both provide.
set(_quillon_qt_parts Core Gui Widgets LinguistTools)
if(QUILLON_BUILD_TESTS OR QUILLON_BUILD_BENCH)
  list(APPEND _quillon_qt_parts Test)
endif()

if(NOT QUILLON_QT_MAJOR)
  # Qt 6 only when every part is installed, so that a half-installed Qt 6 beside a complete
  # Qt 5 (scripts/deps.sh's default) never breaks the build.
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/qt6_probe ${CMAKE_BINARY_DIR}/qt6_probe)
  if(QUILLON_QT6_COMPLETE)
    set(_major 6)
  else()
    set(_major 5)
  endif()
  set_property(CACHE QUILLON_QT_MAJOR PROPERTY VALUE ${_major})
  message(STATUS "Quillon builds with Qt ${_major} (QUILLON_QT_MAJOR)")
endif()

if(QUILLON_QT_MAJOR EQUAL 5)
  find_package(Qt5 5.15 REQUIRED COMPONENTS ${_quillon_qt_parts})
elseif(QUILLON_QT_MAJOR EQUAL 6)
  find_package(Qt6 6.2 REQUIRED COMPONENTS ${_quillon_qt_parts})
else()
  message(FATAL_ERROR "QUILLON_QT_MAJOR must be 5 or 6, not '${QUILLON_QT_MAJOR}'")
endif()
