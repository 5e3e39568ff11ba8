vt_add_bench(palwin_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/palwin_bench.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
