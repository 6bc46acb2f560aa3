# Benchmarks: bench/<folder>/*_bench.cpp become bench_<folder>; each reports
# its figures beside a baseline measured in the same process, in counters that
# scripts/run-bench.sh gathers into one table. They find the source tree at
# QG_SOURCE_DIR and the client binary they start at QG_BINARY_DIR.
find_package(benchmark REQUIRED)
file(GLOB QG_BENCH_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/support/*.cpp)
file(GLOB QG_BENCH_DIRS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/bench/*)
foreach(dir ${QG_BENCH_DIRS})
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  get_filename_component(folder ${dir} NAME)
  file(GLOB bench_sources CONFIGURE_DEPENDS ${dir}/*_bench.cpp)
  if(bench_sources)
    add_executable(bench_${folder} ${bench_sources} ${QG_BENCH_SUPPORT})
    target_link_libraries(bench_${folder} PRIVATE qgcore benchmark::benchmark benchmark::benchmark_main)
    target_compile_definitions(bench_${folder} PRIVATE QG_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               QG_BINARY_DIR="${CMAKE_BINARY_DIR}")
    add_dependencies(bench_${folder} qg_assets quilgrove)
  endif()
endforeach()
