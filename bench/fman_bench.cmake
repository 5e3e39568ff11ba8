vt_add_bench(fman_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/fman_bench.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
