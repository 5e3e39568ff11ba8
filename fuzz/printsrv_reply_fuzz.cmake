vt_add_fuzzer(printsrv_reply_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/printsrv_reply_fuzz.cpp LIBS vt_base)
