vt_add_test(base_fileio_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fileio_test.cpp ${CMAKE_CURRENT_LIST_DIR}/refuse_links.cpp LIBS vt_base)
