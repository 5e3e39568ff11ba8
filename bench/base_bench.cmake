vt_add_bench(base_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/base_bench.cpp LIBS vt_base)
