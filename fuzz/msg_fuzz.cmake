vt_add_fuzzer(msg_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/msg_fuzz.cpp LIBS vt_base)
