vt_add_fuzzer(hcc_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/hcc_fuzz.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
