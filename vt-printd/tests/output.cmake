vt_add_test(printd_colour_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/devcolour_test.cpp LIBS vt_printd)
vt_add_test(printd_dither_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dither_test.cpp LIBS vt_printd)
vt_add_test(printd_driver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/drivers_test.cpp LIBS vt_printd)
vt_add_test(printd_lpr_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lpr_test.cpp LIBS vt_printd)
