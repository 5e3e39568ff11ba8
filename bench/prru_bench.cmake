vt_add_bench(prru_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/prru_bench.cpp LIBS vt_base)
