vt_add_bench(display_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/display_bench.cpp LIBS vt_display vt_base)
