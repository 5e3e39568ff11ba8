vt_add_bench(layer_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/layer_bench.cpp LIBS vt_document vt_document_standalone)
