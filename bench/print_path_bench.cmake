vt_add_bench(print_path_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/print_path_bench.cpp LIBS vt_printd)
# The raster server runs as the print daemon beside the benchmarks.
add_dependencies(print_path_bench vt-printd)
