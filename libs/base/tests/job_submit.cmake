vt_add_test(base_job_submit_exit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/job_submit_exit_test.cpp LIBS vt_base)
vt_add_test(base_job_submit_threads_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/job_submit_threads_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/refuse_threads.cpp LIBS vt_base)
