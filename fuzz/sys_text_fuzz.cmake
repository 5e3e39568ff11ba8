vt_add_fuzzer(sys_text_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/sys_text_fuzz.cpp LIBS vt_base)
