vt_add_fuzzer(segment_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/segment_fuzz.cpp LIBS vt_document vt_document_standalone)
