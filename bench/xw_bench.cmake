vt_add_bench(xw_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/xw_bench.cpp LIBS vt_xw)
