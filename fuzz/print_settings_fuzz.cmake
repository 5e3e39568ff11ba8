vt_add_fuzzer(print_settings_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/print_settings_fuzz.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
