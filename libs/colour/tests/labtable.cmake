vt_add_test(colour_labtable_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/labtable_test.cpp LIBS vt_colour)
