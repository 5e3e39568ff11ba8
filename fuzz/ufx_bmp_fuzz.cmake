vt_add_fuzzer(ufx_bmp_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/ufx_bmp_fuzz.cpp LIBS vt_ufx)
