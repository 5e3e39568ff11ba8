vt_add_fuzzer(printd_lpr_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/printd_lpr_fuzz.cpp LIBS vt_printd Threads::Threads)
