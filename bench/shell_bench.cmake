vt_add_bench(shell_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp LIBS vt_shell)
