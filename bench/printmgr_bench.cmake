vt_add_bench(printmgr_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/printmgr_bench.cpp LIBS vt_printmgr)
add_dependencies(printmgr_bench vt-printd)
