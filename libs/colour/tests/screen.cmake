vt_add_test(colour_screen_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_gen_test.cpp ${CMAKE_CURRENT_LIST_DIR}/screen_test.cpp
  LIBS vt_colour)
