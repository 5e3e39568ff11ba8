vt_add_bench(outd_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/outd_bench.cpp LIBS vt_outputd)
