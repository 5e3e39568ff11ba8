vt_add_bench(imgio_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/imgio_bench.cpp LIBS vt_document vt_document_standalone)
