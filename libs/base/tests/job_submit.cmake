vt_add_test(base_job_submit_exit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/job_submit_exit_test.cpp LIBS vt_base)
