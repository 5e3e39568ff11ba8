vt_add_fuzzer(dzn_open_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/dzn_open_fuzz.cpp LIBS vt_document vt_document_standalone)
