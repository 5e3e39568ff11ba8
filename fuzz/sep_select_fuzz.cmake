vt_add_fuzzer(sep_select_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/sep_select_fuzz.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
