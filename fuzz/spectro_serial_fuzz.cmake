vt_add_fuzzer(spectro_serial_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/spectro_serial_fuzz.cpp LIBS vt_colour vt_registry util)
