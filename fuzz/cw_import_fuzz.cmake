vt_add_fuzzer(cw_import_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/cw_import_fuzz.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
