# vt_add_test(name SOURCES a.cpp b.cpp LIBS lib... [LABELS label...] [TIMEOUT seconds] [LOCK resource] [SERIAL])
# One GoogleTest program per module concern; cases are discovered when CTest runs.
# SERIAL: its cases run while no other test runs (programs on a real X server).
# LOCK: no two cases holding the same resource (a folder outside the test's home) run at once.
# Programs labelled tsan (threads sharing state) are also built by the target tsan_tests.
function(vt_add_test name)
  if(NOT VARONTE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "TIMEOUT;LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # vt_test_own_folders: the program's own home, temporary and runtime folders, made before main.
  target_link_libraries(${name} PRIVATE ${T_LIBS} vt_test_own_folders GTest::gtest GTest::gtest_main Threads::Threads)
  # The tests' own code is built unoptimised (the libraries under test keep the build's
  # flags) and reads GoogleTest's header precompiled once: most of a cold build is tests.
  target_compile_options(${name} PRIVATE -O0)
  target_precompile_headers(${name} REUSE_FROM vt_test_pch)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  set(timeout)
  if(T_TIMEOUT)
    set(timeout TIMEOUT ${T_TIMEOUT})
  endif()
  set(lock)
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  # An empty value would drop out of the list and shift the pairs after it.
  set(labels)
  if(T_LABELS)
    set(labels LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "VARONTE_BIN=${CMAKE_BINARY_DIR}/bin" ${labels}
                                  RUN_SERIAL ${serial} ${timeout} ${lock})
  if("tsan" IN_LIST T_LABELS)
    if(NOT TARGET tsan_tests)
      add_custom_target(tsan_tests)
    endif()
    add_dependencies(tsan_tests ${name})
  endif()
endfunction()

# vt_add_fuzzer(name SOURCE file.cpp LIBS lib...)
# In the fuzz tree a libFuzzer target. In the test tree the same source with a plain driver
# (fuzz/seed_driver.cpp) that runs it once on each file of its seed corpus, as the test
# Fuzz.<name>: a target that no longer builds or fails on a seed fails the tests.
function(vt_add_fuzzer name)
  cmake_parse_arguments(F "" "SOURCE" "LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCE})
  if(VARONTE_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE fuzz_seed_driver)
    add_test(NAME Fuzz.${name} COMMAND ${name} ${CMAKE_SOURCE_DIR}/fuzz/seeds/corpus/${name})
    set_tests_properties(Fuzz.${name} PROPERTIES ENVIRONMENT "VARONTE_BIN=${CMAKE_BINARY_DIR}/bin")
  endif()
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
endfunction()

# vt_add_bench(name SOURCE file.cpp LIBS lib...)
function(vt_add_bench name)
  cmake_parse_arguments(B "" "SOURCE" "LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCE})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
endfunction()
