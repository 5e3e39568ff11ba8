vt_add_test(colour_gamut_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gamut_model_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/gamut_file_test.cpp LIBS vt_colour)
