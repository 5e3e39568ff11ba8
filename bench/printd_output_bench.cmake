vt_add_bench(printd_output_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/printd_output_bench.cpp LIBS vt_printd)
