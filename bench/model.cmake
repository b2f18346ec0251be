# SPDX-License-Identifier: BSD-3-Clause
# Tree model: append rate, random reads, filter changes and memory per row on large models.
quillon_bench(model_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_bench.cpp LIBS quillon_model)
