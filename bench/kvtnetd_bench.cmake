vt_add_bench(kvtnetd_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/kvtnetd_bench.cpp LIBS vt_kvtnetd)
