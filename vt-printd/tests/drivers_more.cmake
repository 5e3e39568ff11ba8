vt_add_test(printd_escp2_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/escp2_test.cpp LIBS vt_printd)
vt_add_test(printd_ps_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ps_test.cpp LIBS vt_printd)
vt_add_test(printd_sysprint_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sysprint_test.cpp LIBS vt_printd)
target_link_libraries(printd_sysprint_test PRIVATE ${CUPS_LIBRARY})
