# SPDX-License-Identifier: BSD-3-Clause
# The window opening a large capture: seconds, rows shown and anonymous memory per packet.
# Runs on the offscreen platform; QUILLON_BENCH_OPEN_PACKETS sets the capture's size.
quillon_bench(open_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/open_bench.cpp LIBS quillon_gui quillon_traffic Qt::Widgets)
