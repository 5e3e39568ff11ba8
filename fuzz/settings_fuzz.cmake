vt_add_fuzzer(settings_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/settings_fuzz.cpp LIBS vt_kvtnetd vt_registry)
