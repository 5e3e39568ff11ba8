vt_add_test(base_msg_slots_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/msg_slots_test.cpp LIBS vt_base)
target_compile_definitions(base_msg_slots_test PRIVATE SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
