vt_add_fuzzer(text_font_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/text_font_fuzz.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
