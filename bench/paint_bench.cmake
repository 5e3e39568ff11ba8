vt_add_bench(paint_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/paint_bench.cpp LIBS vt_editing vt_document vt_document_standalone)
