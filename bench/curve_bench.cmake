vt_add_bench(curve_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/curve_bench.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
