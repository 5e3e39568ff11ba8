vt_add_fuzzer(prru_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/prru_fuzz.cpp LIBS vt_base)
