vt_add_fuzzer(pm_preview_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/pm_preview_fuzz.cpp LIBS vt_printmgr)
