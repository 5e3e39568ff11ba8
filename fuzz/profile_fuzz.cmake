vt_add_fuzzer(profile_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/profile_fuzz.cpp LIBS vt_colour)
