vt_add_fuzzer(object_rows_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/object_rows_fuzz.cpp LIBS vt_editing vt_document vt_document_standalone)
