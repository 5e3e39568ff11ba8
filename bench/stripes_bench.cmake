vt_add_bench(stripes_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/stripes_bench.cpp LIBS vt_editing vt_document vt_document_standalone)
