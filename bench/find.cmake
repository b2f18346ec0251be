# SPDX-License-Identifier: BSD-3-Clause
# The find bar's searches: a packet query (PID, address, payload bytes) over 10,000,000 packets in
# the packet store, and a text query over the rows of a replayed capture.
quillon_bench(find_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/find_bench.cpp
  LIBS quillon_cli quillon_decoder quillon_traffic Qt::Core)
