# SPDX-License-Identifier: BSD-3-Clause
# Decoder: packets per second and heap allocations per packet for PackageParse and row building
# on the simulated stress stream, the rows taken out of their slots and released after each call.
quillon_bench(decoder_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_bench.cpp LIBS quillon_decoder quillon_traffic)
