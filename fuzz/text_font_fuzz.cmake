vt_add_fuzzer(text_font_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/text_font_fuzz.cpp LIBS vt_editing vt_document vt_document_standalone)
