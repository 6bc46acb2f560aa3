# Tests: tests/<folder>/*_test.cpp become test_<folder>; *_gltest.cpp become
# gltest_<folder>, labelled "gl" (they need a display: scripts/run-tests.sh
# starts Xvfb). tests/support/*.cpp is shared helper code (test peers, fixtures).
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
pkg_check_modules(QGTESTDEPS REQUIRED IMPORTED_TARGET cpp-httplib openssl)

file(GLOB QG_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(qgtestsupport STATIC ${CMAKE_SOURCE_DIR}/cmake/empty.cpp ${QG_TEST_SUPPORT})
target_link_libraries(qgtestsupport PUBLIC qgcore GTest::gtest GTest::gmock PRIVATE PkgConfig::QGTESTDEPS)
target_compile_definitions(qgtestsupport PUBLIC
  QG_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QG_BINARY_DIR="${CMAKE_BINARY_DIR}")

function(qg_add_test_exe name label)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE qgtestsupport GTest::gtest_main)
  add_dependencies(${name} qg_assets quilgrove)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT 300)
endfunction()

file(GLOB QG_TEST_DIRS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/*)
foreach(dir ${QG_TEST_DIRS})
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  get_filename_component(folder ${dir} NAME)
  file(GLOB unit_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB gl_sources CONFIGURE_DEPENDS ${dir}/*_gltest.cpp)
  if(unit_sources)
    qg_add_test_exe(test_${folder} unit ${unit_sources})
  endif()
  if(gl_sources)
    qg_add_test_exe(gltest_${folder} gl ${gl_sources})
  endif()
endforeach()
