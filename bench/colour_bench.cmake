vt_add_bench(colour_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/colour_bench.cpp LIBS vt_colour)
