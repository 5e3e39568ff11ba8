vt_add_fuzzer(calib_temp_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/calib_temp_fuzz.cpp LIBS vt_calib)
