vt_add_fuzzer(doc_import_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/doc_import_fuzz.cpp LIBS vt_document vt_document_standalone)
