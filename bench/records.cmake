# SPDX-License-Identifier: BSD-3-Clause
# Display records: field creation, list building, row record encoding and field rendering.
quillon_bench(records_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_bench.cpp LIBS quillon_records)
