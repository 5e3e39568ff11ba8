vt_add_bench(layer_cmd_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/layer_cmd_bench.cpp LIBS vt_document vt_document_standalone)
