vt_add_fuzzer(shell_prefs_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/shell_prefs_fuzz.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
