vt_add_bench(sep_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/sep_bench.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
