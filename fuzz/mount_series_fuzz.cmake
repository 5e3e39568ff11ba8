vt_add_fuzzer(mount_series_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/mount_series_fuzz.cpp LIBS vt_document vt_document_standalone)
