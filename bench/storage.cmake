# SPDX-License-Identifier: BSD-3-Clause
# Storage: record, row, child and capture record append rates; children-table memory per row.
quillon_bench(storage_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage_bench.cpp LIBS quillon_storage)
