vt_add_test(base_fileio_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fileio_test.cpp LIBS vt_base)
