vt_add_bench(view_render_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/view_render_bench.cpp LIBS vt_shell)
