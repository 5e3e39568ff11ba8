vt_add_fuzzer(colour_list_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/colour_list_fuzz.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
