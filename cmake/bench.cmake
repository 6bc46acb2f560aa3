# Benchmarks: bench/<folder>/*_bench.cpp become bench_<folder> (a subfolder,
# as bench/net/protocol/, bench_net_protocol); each reports
# its figures beside a baseline measured in the same process, in counters that
# scripts/run-bench.sh gathers into one table. They find the source tree at
# QG_SOURCE_DIR and the client binary they start at QG_BINARY_DIR.
find_package(benchmark REQUIRED)
file(GLOB QG_BENCH_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/support/*.cpp)
file(GLOB QG_BENCH_DIRS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/bench/* ${CMAKE_SOURCE_DIR}/bench/*/*)
foreach(dir ${QG_BENCH_DIRS})
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/bench ${dir})
  string(REPLACE "/" "_" folder ${folder})
  file(GLOB bench_sources CONFIGURE_DEPENDS ${dir}/*_bench.cpp)
  if(bench_sources)
    add_executable(bench_${folder} ${bench_sources} ${QG_BENCH_SUPPORT})
    target_link_libraries(bench_${folder} PRIVATE qgcore benchmark::benchmark benchmark::benchmark_main)
    target_compile_definitions(bench_${folder} PRIVATE QG_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               QG_BINARY_DIR="${CMAKE_BINARY_DIR}")
    add_dependencies(bench_${folder} qg_assets quilgrove)
  endif()
endforeach()

# The music benchmark writes its track with libsndfile.
if(TARGET bench_platform)
  target_link_libraries(bench_platform PRIVATE PkgConfig::QGDEPS)
endif()

# The empty GL window that the start-up benchmarks of bench_screens and
# bench_platform measure as their floor.
if(TARGET bench_screens)
  pkg_check_modules(QG_EMPTY_GLFW REQUIRED IMPORTED_TARGET glfw3)
  add_executable(qg_empty_window ${CMAKE_SOURCE_DIR}/bench/screens/empty_window.cpp)
  target_link_libraries(qg_empty_window PRIVATE PkgConfig::QG_EMPTY_GLFW OpenGL::GL)
  add_dependencies(bench_screens qg_empty_window)
  if(TARGET bench_platform)
    add_dependencies(bench_platform qg_empty_window)
  endif()
endif()
