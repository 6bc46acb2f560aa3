# Tests: tests/<folder>/*_test.cpp become test_<folder> (a subfolder, as
# tests/net/web/, test_net_web); *_gltest.cpp become
# gltest_<folder>, labelled "gl" (they need a display: scripts/run-tests.sh
# starts Xvfb). tests/support/*.cpp is shared helper code (test peers, fixtures).
enable_testing()
find_package(GTest REQUIRED)
pkg_check_modules(QGTESTDEPS REQUIRED IMPORTED_TARGET cpp-httplib openssl)

file(GLOB QG_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(qgtestsupport STATIC ${CMAKE_SOURCE_DIR}/cmake/empty.cpp ${QG_TEST_SUPPORT})
# The X test extension types keys into the real client's window (only its library is needed).
find_library(QG_XTST NAMES Xtst libXtst.so.6 REQUIRED)
# Tests make sounds with libsndfile and call SDL themselves: they link every library.
target_link_libraries(qgtestsupport PUBLIC qgcore PkgConfig::QGDEPS GTest::gtest GTest::gmock
  PRIVATE PkgConfig::QGTESTDEPS ${QG_XTST})
target_compile_definitions(qgtestsupport PUBLIC
  QG_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QG_BINARY_DIR="${CMAKE_BINARY_DIR}")
# Test code builds unoptimised in the sanitizer build: optimising the test
# macros under the sanitizers doubles the build's time, and the time a test
# runs is spent in the client's library, which keeps its optimisation.
set(QG_TEST_CODE_OPTIONS $<$<CONFIG:Debug>:-O0>)
target_compile_options(qgtestsupport PRIVATE ${QG_TEST_CODE_OPTIONS})

# A Turkish locale for the tests of text that reads the same under any locale
# (tests/support/turkish_locale.h), compiled from Debian's locale sources into the
# build: the tests need no system locale installed.
find_program(QG_LOCALEDEF localedef REQUIRED)
set(QG_TEST_LOCALES ${CMAKE_BINARY_DIR}/test_locales)
add_custom_command(OUTPUT ${QG_TEST_LOCALES}/tr_TR.UTF-8/LC_CTYPE
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QG_TEST_LOCALES}
  COMMAND ${QG_LOCALEDEF} -i tr_TR -f UTF-8 ${QG_TEST_LOCALES}/tr_TR.UTF-8
  VERBATIM)
add_custom_target(qg_test_locales DEPENDS ${QG_TEST_LOCALES}/tr_TR.UTF-8/LC_CTYPE)
add_dependencies(qgtestsupport qg_test_locales)
target_compile_definitions(qgtestsupport PUBLIC QG_TEST_LOCALES="${QG_TEST_LOCALES}")

function(qg_add_test_exe name label)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE qgtestsupport GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${QG_TEST_CODE_OPTIONS})
  add_dependencies(${name} qg_assets quilgrove)
  # One CTest test per suite (cmake/test_suites.cmake), found when CTest starts;
  # 30 minutes a suite, which only a suite that already hangs reaches (a busy run's
  # suites of end-to-end runs take a few minutes).
  set(include_file ${CMAKE_BINARY_DIR}/${name}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
    "include(${CMAKE_SOURCE_DIR}/cmake/test_suites.cmake)\nqg_register_suites(\"$<TARGET_FILE:${name}>\" \"${CMAKE_BINARY_DIR}\" ${label} 1800)\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

file(GLOB QG_TEST_DIRS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/* ${CMAKE_SOURCE_DIR}/tests/*/*)
foreach(dir ${QG_TEST_DIRS})
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${dir})
  string(REPLACE "/" "_" folder ${folder})
  file(GLOB unit_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB gl_sources CONFIGURE_DEPENDS ${dir}/*_gltest.cpp)
  if(unit_sources)
    qg_add_test_exe(test_${folder} unit ${unit_sources})
  endif()
  if(gl_sources)
    qg_add_test_exe(gltest_${folder} gl ${gl_sources})
  endif()
endforeach()

# Fuzz targets: each tests/fuzz/<name>.sources lists the shared test helpers
# that tests/fuzz/<name>_fuzz.cpp needs beside the client's library; the seeds
# are tests/fuzz/corpus/<name>/. The build compiles every object once with clang
# (libFuzzer's instrumentation, ASan, UBSan) into fuzz/obj/ and writes the
# target's object list, fuzz/<name>.objects; the test fuzz_<name> (label "fuzz")
# only links the target and runs it for 10 s over its corpus (scripts/run-fuzz.sh).
# The normal build replays the corpora without the fuzzer.
find_program(QG_CLANGXX clang++)
if(QG_CLANGXX)
  set(QG_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
  file(MAKE_DIRECTORY ${QG_FUZZ_DIR}/obj)
  set(QG_FUZZ_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
  if(NOT QG_FUZZ_LAUNCHER AND DEFINED ENV{CMAKE_CXX_COMPILER_LAUNCHER})
    set(QG_FUZZ_LAUNCHER $ENV{CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  set(QG_FUZZ_FLAGS -std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fsanitize=fuzzer-no-link -w -I${CMAKE_SOURCE_DIR} ${QGDEPS_CFLAGS})
  set(QG_FUZZ_OBJECTS)
  # The object of one source, compiled once however many targets list it.
  function(qg_fuzz_object src out)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" obj_name ${rel})
    set(obj ${QG_FUZZ_DIR}/obj/${obj_name}.o)
    if(NOT obj IN_LIST QG_FUZZ_OBJECTS)
      add_custom_command(OUTPUT ${obj}
        COMMAND ${QG_FUZZ_LAUNCHER} ${QG_CLANGXX} ${QG_FUZZ_FLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
        DEPENDS ${src}
        DEPFILE ${obj}.d
        COMMENT "Fuzz object ${rel}"
        VERBATIM)
      set(QG_FUZZ_OBJECTS ${QG_FUZZ_OBJECTS} ${obj} PARENT_SCOPE)
    endif()
    set(${out} ${obj} PARENT_SCOPE)
  endfunction()
  set(QG_FUZZ_LIBRARY_OBJECTS)
  foreach(src ${QG_SOURCES})
    qg_fuzz_object(${src} obj)
    list(APPEND QG_FUZZ_LIBRARY_OBJECTS ${obj})
  endforeach()
  file(GLOB QG_FUZZ_LISTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*.sources)
  foreach(list ${QG_FUZZ_LISTS})
    get_filename_component(fuzz_name ${list} NAME_WE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
    file(STRINGS ${list} helpers)
    set(target_objects ${QG_FUZZ_LIBRARY_OBJECTS})
    foreach(helper ${helpers} tests/fuzz/${fuzz_name}_fuzz.cpp)
      qg_fuzz_object(${CMAKE_SOURCE_DIR}/${helper} obj)
      list(APPEND target_objects ${obj})
    endforeach()
    list(JOIN target_objects "\n" object_lines)
    file(CONFIGURE OUTPUT ${QG_FUZZ_DIR}/${fuzz_name}.objects CONTENT "${object_lines}\n")
    add_test(NAME fuzz_${fuzz_name}
      COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/run-fuzz.sh ${fuzz_name} ${QG_FUZZ_DIR} 10)
    set_tests_properties(fuzz_${fuzz_name} PROPERTIES LABELS fuzz TIMEOUT 900 COST 100)
  endforeach()
  add_custom_target(qg_fuzz_objects ALL DEPENDS ${QG_FUZZ_OBJECTS})
endif()

# Tests that run the game in the build folder read its options file: they start
# with no start-up benchmark and no CPU-limit dialog (software GL saturates the
# CPU in a join).
set(QG_TEST_OPTIONS_FILE ${CMAKE_BINARY_DIR}/options.cfg)
set(QG_TEST_OPTIONS_TEXT "")
if(EXISTS ${QG_TEST_OPTIONS_FILE})
  file(READ ${QG_TEST_OPTIONS_FILE} QG_TEST_OPTIONS_TEXT)
endif()
if(NOT QG_TEST_OPTIONS_TEXT MATCHES "always_play_cpu_limit=1")
  file(APPEND ${QG_TEST_OPTIONS_FILE} "\nskip_startup_benchmark=1\nstartup_benchmark_done=1\nalways_play_cpu_limit=1\n")
endif()

# The avatar editor's reply feeds live with the fuzz targets; the screens' tests replay their corpus.
if(TARGET test_screens)
  target_sources(test_screens PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/avatar_replies_feed.cpp)
endif()
