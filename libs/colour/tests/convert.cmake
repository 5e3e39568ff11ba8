vt_add_test(colour_convert_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/convert_test.cpp LIBS vt_colour)
