vt_add_fuzzer(annot_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/annot_fuzz.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
