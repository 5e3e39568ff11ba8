vt_add_fuzzer(ufx_tiff_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/ufx_tiff_fuzz.cpp LIBS vt_ufx)
