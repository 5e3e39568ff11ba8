vt_add_bench(ufx_bench SOURCE ${CMAKE_CURRENT_LIST_DIR}/ufx_bench.cpp LIBS vt_ufx PkgConfig::UFX_DEPS)
