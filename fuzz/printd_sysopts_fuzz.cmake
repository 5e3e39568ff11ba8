vt_add_fuzzer(printd_sysopts_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/printd_sysopts_fuzz.cpp LIBS vt_printd)
