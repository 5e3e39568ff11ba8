vt_add_test(spectro_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/spectro_test.cpp LIBS vt_colour)
