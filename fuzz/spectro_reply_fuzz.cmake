vt_add_fuzzer(spectro_reply_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/spectro_reply_fuzz.cpp LIBS vt_colour)
