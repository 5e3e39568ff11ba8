vt_add_fuzzer(tablet_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/tablet_fuzz.cpp LIBS vt_wintab)
