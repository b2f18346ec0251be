# SPDX-License-Identifier: BSD-3-Clause
# Qt 5.15 or Qt 6 for the whole build (QUILLON_QT_MAJOR). The build files name Qt's targets and
# functions without the version (Qt::Core, qt_add_resources), which both provide.
set(_quillon_qt_parts Core Gui Widgets LinguistTools)
if(QUILLON_BUILD_TESTS OR QUILLON_BUILD_BENCH)
  list(APPEND _quillon_qt_parts Test)
endif()

# LiveTreeView extends QTreeView's private layout: the private headers must be there too.
function(quillon_qt_private_dirs major out)
  if(major EQUAL 5)
    set(_dirs ${Qt5Widgets_PRIVATE_INCLUDE_DIRS})
  elseif(TARGET Qt6::WidgetsPrivate)
    get_target_property(_dirs Qt6::WidgetsPrivate INTERFACE_INCLUDE_DIRECTORIES)
  endif()
  set(${out} "" PARENT_SCOPE)
  foreach(_dir IN LISTS _dirs)
    if(EXISTS ${_dir}/private/qtreeview_p.h)
      set(${out} ${_dirs} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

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
  set(_private_package qtbase5-private-dev)
elseif(QUILLON_QT_MAJOR EQUAL 6)
  find_package(Qt6 6.2 REQUIRED COMPONENTS ${_quillon_qt_parts})
  set(_private_package qt6-base-private-dev)
else()
  message(FATAL_ERROR "QUILLON_QT_MAJOR must be 5 or 6, not '${QUILLON_QT_MAJOR}'")
endif()
quillon_qt_private_dirs(${QUILLON_QT_MAJOR} _dirs)
if(NOT _dirs)
  message(FATAL_ERROR "Qt ${QUILLON_QT_MAJOR}'s private headers not found: install ${_private_package} (scripts/deps.sh)")
endif()
# What a target links to include QtWidgets' private headers (and those of QtGui and QtCore
# they include).
add_library(quillon_qt_widgets_private INTERFACE)
if(QUILLON_QT_MAJOR EQUAL 5)
  target_include_directories(quillon_qt_widgets_private INTERFACE ${Qt5Widgets_PRIVATE_INCLUDE_DIRS})
else()
  target_link_libraries(quillon_qt_widgets_private INTERFACE Qt6::WidgetsPrivate)
endif()
