vt_add_test(colour_octree_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/octree_test.cpp LIBS vt_colour)
