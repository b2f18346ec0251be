# SPDX-License-Identifier: BSD-3-Clause
# Records per second from a writer through a real FIFO and the pipe reader into the live queue.
quillon_bench(pipe_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipe_bench.cpp LIBS quillon_capture)
