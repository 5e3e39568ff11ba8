vt_add_bench(screen_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/screen_bench.cpp LIBS vt_colour)
