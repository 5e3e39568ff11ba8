vt_add_bench(undo_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/undo_bench.cpp LIBS vt_document vt_document_standalone)
