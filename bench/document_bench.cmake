vt_add_bench(document_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/document_bench.cpp LIBS vt_document vt_document_standalone)
