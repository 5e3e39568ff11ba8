vt_add_fuzzer(shell_prefs_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/shell_prefs_fuzz.cpp LIBS vt_shell)
