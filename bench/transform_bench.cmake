vt_add_bench(transform_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/transform_bench.cpp LIBS vt_editing vt_document vt_document_standalone)
