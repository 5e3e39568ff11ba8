vt_add_fuzzer(cups_reply_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/cups_reply_fuzz.cpp LIBS vt_spooler)
