vt_add_bench(printd_drivers_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/printd_drivers_bench.cpp LIBS vt_printd)
