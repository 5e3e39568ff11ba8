vt_add_fuzzer(screen_read_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/screen_read_fuzz.cpp LIBS vt_colour)
