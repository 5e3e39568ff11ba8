vt_add_bench(palette_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/palette_bench.cpp LIBS vt_document vt_document_standalone)
