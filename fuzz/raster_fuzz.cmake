vt_add_fuzzer(raster_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/raster_fuzz.cpp LIBS vt_printd)
