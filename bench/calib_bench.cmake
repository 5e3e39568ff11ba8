vt_add_bench(calib_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/calib_bench.cpp LIBS vt_colour)
