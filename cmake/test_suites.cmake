# Read by CTest before it runs anything: registers one test per GoogleTest suite
# of a test program, named "<program>:<suite>". A suite runs in one process, so
# the sanitizer's start-up and a GL context's set-up are paid once a suite
# rather than once a case. The suite list is cached beside the program and read
# again whenever the program is rebuilt.
function(qg_register_suites exe workdir label timeout)
  get_filename_component(program "${exe}" NAME)
  if(NOT EXISTS "${exe}")
    add_test("${program}:not-built" "${exe}")
    return()
  endif()
  set(cache "${exe}.suites")
  if(NOT EXISTS "${cache}" OR "${exe}" IS_NEWER_THAN "${cache}")
    execute_process(COMMAND "${exe}" --gtest_list_tests
      WORKING_DIRECTORY "${workdir}"
      OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
    if(NOT rc EQUAL 0)
      # Listing failed: a test that runs the program shows why.
      add_test("${program}:listing" "${exe}" --gtest_list_tests)
      return()
    endif()
    set(suites "")
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
      # Suite lines start at the margin and end their name with a dot
      # ("Suite." or "Prefix/Suite/0.  # TypeParam = ..."); cases are indented.
      if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
        list(APPEND suites "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    file(WRITE "${cache}" "${suites}")
  endif()
  file(READ "${cache}" suites)
  # GL suites run longest: started first, they do not leave the run waiting on one.
  set(cost 1)
  if(label STREQUAL "gl")
    set(cost 50)
  endif()
  foreach(suite IN LISTS suites)
    add_test("${program}:${suite}" "${exe}" "--gtest_filter=${suite}.*")
    set_tests_properties("${program}:${suite}" PROPERTIES
      WORKING_DIRECTORY "${workdir}" LABELS "${label}" TIMEOUT "${timeout}" COST "${cost}")
  endforeach()
endfunction()
