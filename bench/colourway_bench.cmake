vt_add_bench(colourway_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/colourway_bench.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
