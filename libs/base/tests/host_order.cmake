vt_add_test(base_host_order_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_order_test.cpp LIBS vt_base LABELS tsan)
