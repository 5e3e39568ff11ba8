vt_add_fuzzer(outd_job_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/outd_job_fuzz.cpp LIBS vt_outputd)
