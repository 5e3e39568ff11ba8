vt_add_test(base_prru_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prru_codec_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/prru_file_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/prru_old_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cfd_test.cpp
  LIBS vt_base)
