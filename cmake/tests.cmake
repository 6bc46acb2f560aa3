# Tests: tests/<folder>/*_test.cpp become test_<folder>; *_gltest.cpp become
# gltest_<folder>, labelled "gl" (they need a display: scripts/run-tests.sh
# starts Xvfb). tests/support/*.cpp is shared helper code (test peers, fixtures).
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
pkg_check_modules(QGTESTDEPS REQUIRED IMPORTED_TARGET cpp-httplib openssl)

file(GLOB QG_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(qgtestsupport STATIC ${CMAKE_SOURCE_DIR}/cmake/empty.cpp ${QG_TEST_SUPPORT})
# The X test extension types keys into the real client's window (only its library is needed).
find_library(QG_XTST NAMES Xtst libXtst.so.6 REQUIRED)
target_link_libraries(qgtestsupport PUBLIC qgcore GTest::gtest GTest::gmock PRIVATE PkgConfig::QGTESTDEPS ${QG_XTST})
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

# Fuzz targets: each tests/fuzz/<name>.sources is built with clang and run for
# 10 s over its seed corpus by scripts/run-fuzz.sh (label "fuzz"); the normal
# build replays the corpora without the fuzzer.
find_program(QG_CLANGXX clang++)
if(QG_CLANGXX)
  file(GLOB QG_FUZZ_LISTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*.sources)
  foreach(list ${QG_FUZZ_LISTS})
    get_filename_component(fuzz_name ${list} NAME_WE)
    add_test(NAME fuzz_${fuzz_name}
      COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/run-fuzz.sh ${fuzz_name} ${CMAKE_BINARY_DIR}/fuzz 10)
    # The first target to run compiles the library's objects for the others.
    set_tests_properties(fuzz_${fuzz_name} PROPERTIES LABELS fuzz TIMEOUT 900 RESOURCE_LOCK fuzz_objects)
  endforeach()
endif()
