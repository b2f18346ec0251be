# SPDX-License-Identifier: BSD-3-Clause
# The Activity dock's timeline: one frame drawn from the counters while another thread adds
# packets as fast as it can, as the consumer does during a capture.
quillon_bench(activity_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/activity_bench.cpp
  LIBS quillon_views quillon_traffic Qt::Widgets)
