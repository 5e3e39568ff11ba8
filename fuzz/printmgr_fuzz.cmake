vt_add_fuzzer(printmgr_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/printmgr_fuzz.cpp LIBS vt_printmgr)
