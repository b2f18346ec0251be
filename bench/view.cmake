# SPDX-License-Identifier: BSD-3-Clause
# The live tree view over a large model: the cost of one refresh tick (announce, follow, paint)
# and the anonymous memory the view adds per top-level row. Runs on the offscreen platform.
quillon_bench(view_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_bench.cpp LIBS quillon_gui Qt::Widgets)
