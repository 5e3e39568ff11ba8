vt_add_bench(quantise_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/quantise_bench.cpp LIBS vt_colour)
