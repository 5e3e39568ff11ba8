vt_add_bench(cards_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/cards_bench.cpp LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vt_shell>")
