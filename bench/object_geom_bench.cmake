vt_add_bench(object_geom_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/object_geom_bench.cpp LIBS vt_editing vt_document vt_document_standalone)
