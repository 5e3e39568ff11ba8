vt_add_bench(font_catalog_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/font_catalog_bench.cpp LIBS vt_shell)
