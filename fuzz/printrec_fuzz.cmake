vt_add_fuzzer(printrec_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/printrec_fuzz.cpp LIBS vt_printrec)
