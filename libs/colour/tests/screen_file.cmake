vt_add_test(colour_screen_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_file_test.cpp LIBS vt_colour)
