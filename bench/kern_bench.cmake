vt_add_bench(kern_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/kern_bench.cpp LIBS vt_editing vt_document vt_document_standalone)
