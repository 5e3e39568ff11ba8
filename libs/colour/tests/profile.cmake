vt_add_test(colour_profile_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_test.cpp LIBS vt_colour)
vt_add_test(colour_profile_threads_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_threads_test.cpp LIBS vt_colour
            LABELS tsan)
