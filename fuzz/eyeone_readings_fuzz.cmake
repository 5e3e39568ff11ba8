vt_add_fuzzer(eyeone_readings_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/eyeone_readings_fuzz.cpp LIBS vt_eyeone)
