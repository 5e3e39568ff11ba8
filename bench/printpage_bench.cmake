vt_add_bench(printpage_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/printpage_bench.cpp LIBS vt_printrec)
