vt_add_bench(spectro_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/spectro_bench.cpp LIBS vt_colour)
