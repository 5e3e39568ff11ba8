vt_add_bench(mount_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/mount_bench.cpp LIBS vt_document vt_document_standalone)
