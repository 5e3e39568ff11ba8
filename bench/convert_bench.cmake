vt_add_bench(convert_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/convert_bench.cpp LIBS vt_colour)
