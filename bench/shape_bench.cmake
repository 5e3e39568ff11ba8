vt_add_bench(shape_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/shape_bench.cpp LIBS vt_shell)
