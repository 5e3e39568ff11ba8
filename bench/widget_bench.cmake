vt_add_bench(widget_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/widget_bench.cpp LIBS vt_xw)
