vt_add_bench(printsrv_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/printsrv_bench.cpp LIBS vt_base)
