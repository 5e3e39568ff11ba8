vt_add_fuzzer(kvtnetd_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/kvtnetd_fuzz.cpp LIBS vt_kvtnetd)
