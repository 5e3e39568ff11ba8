vt_add_fuzzer(cfd_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/cfd_fuzz.cpp LIBS vt_base)
