# SPDX-License-Identifier: BSD-3-Clause
# The window under load: refresh-tick gaps while the simulated capture program floods the pipe,
# and the time to paint one screen of Transfers View rows. Runs on the offscreen platform.
quillon_bench(gui_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_responsiveness_bench.cpp LIBS quillon_gui Qt::Widgets)
target_compile_definitions(gui_bench PRIVATE QUILLON_BUILD_DIR="${CMAKE_BINARY_DIR}")
