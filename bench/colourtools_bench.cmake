vt_add_bench(colourtools_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/colourtools_bench.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
