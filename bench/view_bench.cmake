vt_add_bench(view_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/view_bench.cpp LIBS vt_shell)
