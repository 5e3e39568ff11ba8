vt_add_fuzzer(clib_load_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/clib_load_fuzz.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
