vt_add_bench(flood_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/flood_bench.cpp LIBS vt_editing vt_document vt_document_standalone)
