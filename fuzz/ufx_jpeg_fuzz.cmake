vt_add_fuzzer(ufx_jpeg_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/ufx_jpeg_fuzz.cpp LIBS vt_ufx)
