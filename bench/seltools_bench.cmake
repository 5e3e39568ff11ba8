vt_add_bench(seltools_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/seltools_bench.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
