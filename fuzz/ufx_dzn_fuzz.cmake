vt_add_fuzzer(ufx_dzn_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/ufx_dzn_fuzz.cpp LIBS vt_ufx)
