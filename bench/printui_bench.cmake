vt_add_bench(printui_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/printui_bench.cpp LIBS vt_shell)
