vt_add_fuzzer(object_row_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/object_row_fuzz.cpp LIBS vt_editing vt_document vt_document_standalone)
