vt_add_fuzzer(xw_cmdline_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/xw_cmdline_fuzz.cpp LIBS vt_xw)
