vt_add_bench(tools_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/tools_bench.cpp LIBS vt_shell)
