vt_add_fuzzer(atlas_text_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/atlas_text_fuzz.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
