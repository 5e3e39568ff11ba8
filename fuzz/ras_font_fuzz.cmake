vt_add_fuzzer(ras_font_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/ras_font_fuzz.cpp LIBS vt_printd)
