vt_add_bench(overlay_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/overlay_bench.cpp LIBS vt_shell)
