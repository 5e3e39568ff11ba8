vt_add_bench(printd_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/printd_bench.cpp LIBS vt_printd)
