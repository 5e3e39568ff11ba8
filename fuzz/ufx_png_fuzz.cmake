vt_add_fuzzer(ufx_png_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/ufx_png_fuzz.cpp LIBS vt_ufx)
