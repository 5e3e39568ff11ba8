vt_add_fuzzer(gamut_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/gamut_fuzz.cpp LIBS vt_colour)
