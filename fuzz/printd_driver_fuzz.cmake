vt_add_fuzzer(printd_driver_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/printd_driver_fuzz.cpp LIBS vt_printd)
