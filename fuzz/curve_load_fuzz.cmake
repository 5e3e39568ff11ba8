vt_add_fuzzer(curve_load_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/curve_load_fuzz.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
