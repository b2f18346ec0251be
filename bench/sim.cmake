# SPDX-License-Identifier: BSD-3-Clause
# Events per second of the traffic generator, and records per second written into a pipe.
quillon_bench(sim_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_bench.cpp LIBS quillon_sniffer quillon_traffic)
