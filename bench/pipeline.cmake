# SPDX-License-Identifier: BSD-3-Clause
# The whole pipeline: usb_sniffer through the pipe, reader, queues, decoder and dispatch into the
# four models; and the replay of a saved capture through the same path.
quillon_bench(pipeline_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_bench.cpp
  LIBS quillon_capture quillon_traffic Qt::Core)
target_compile_definitions(pipeline_bench PRIVATE QUILLON_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(pipeline_bench usb_sniffer)
