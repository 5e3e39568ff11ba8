vt_add_bench(grad_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/grad_bench.cpp LIBS vt_shell)
