vt_add_test(base_printsrv_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/printsrv_test.cpp ${CMAKE_CURRENT_LIST_DIR}/job_submit_test.cpp
            LIBS vt_base LABELS tsan)
