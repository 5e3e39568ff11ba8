vt_add_fuzzer(obj_import_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/obj_import_fuzz.cpp LIBS vt_editing vt_document vt_document_standalone)
