vt_add_bench(mainwin_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/mainwin_bench.cpp LIBS vt_shell)
