vt_add_test(base_own_folders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/own_folders_test.cpp LIBS vt_base)
