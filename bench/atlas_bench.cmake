vt_add_bench(atlas_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/atlas_bench.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
