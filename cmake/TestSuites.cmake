# Lists a test executable's tests as CTest registrations: one CTest test for each test
# suite, or one for each test with EACH. Run after each link of the executable (with
# LIST_ONLY, in script mode, so the listings of a build run in parallel), and by CTest from
# the executable's include file (written by corvane_test), which registers the list and
# makes it again when the executable is newer.
#
# Expects: EXE, WORKDIR, LIST_FILE, EACH (ON/OFF), COST (seconds of one test, may be empty).

# One process runs a whole suite: a sanitizer build's process spends about a third of a
# second starting and checking for leaks at exit, more than most tests take.
function(corvane_write_suite_list)
  execute_process(COMMAND "${EXE}" --gtest_list_tests --gtest_also_run_disabled_tests
    WORKING_DIRECTORY "${WORKDIR}" TIMEOUT 60
    RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
  get_filename_component(name "${EXE}" NAME)
  if(NOT result EQUAL 0)
    # A test that fails and shows what the listing printed, so that the other executables'
    # tests still run.
    file(WRITE "${LIST_FILE}.errors" "${errors}")
    file(WRITE "${LIST_FILE}" "add_test([==[${name}_LISTING_FAILED]==] /bin/sh -c "
      "[==[echo \"listing the tests failed ($1):\"; cat \"$2\"; exit 1]==] sh [==[${result}]==] "
      "[==[${LIST_FILE}.errors]==])\n")
    return()
  endif()

  # The listing: "Suite." lines, each followed by indented test names; parameterised ones
  # end in a comment ("  # GetParam() = ...").
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suite "")
  set(groups "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  +([^ ]+)$" AND NOT suite STREQUAL "")
      if(EACH)
        set(group "${suite}.${CMAKE_MATCH_1}")
      else()
        set(group "${suite}")
      endif()
      string(MAKE_C_IDENTIFIER "${group}" key)
      if(NOT DEFINED count_${key})
        list(APPEND groups "${group}")
        set(count_${key} 0)
      endif()
      math(EXPR count_${key} "${count_${key}} + 1")
    endif()
  endforeach()

  # Without the timings of an earlier run (a fresh clone), CTest starts the costliest
  # first: a group's cost is its tests' count times the cost of one.
  set(one 1)
  if(NOT COST STREQUAL "")
    set(one ${COST})
  endif()
  set(out "")
  foreach(group IN LISTS groups)
    string(MAKE_C_IDENTIFIER "${group}" key)
    if(EACH)
      set(filter "${group}")
    else()
      set(filter "${group}.*")
    endif()
    math(EXPR cost "${count_${key}} * ${one}")
    string(APPEND out
      "add_test([==[${group}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==] --gtest_also_run_disabled_tests)\n"
      "set_tests_properties([==[${group}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
      " ENVIRONMENT CORVANE_TEST=1 SKIP_RETURN_CODE 77 COST ${cost})\n")
  endforeach()
  file(WRITE "${LIST_FILE}" "${out}")
endfunction()

if(LIST_ONLY)
  corvane_write_suite_list()
elseif(NOT EXISTS "${EXE}")
  get_filename_component(name "${EXE}" NAME)
  add_test("${name}_NOT_BUILT" "${EXE}")
else()
  if(NOT EXISTS "${LIST_FILE}" OR "${EXE}" IS_NEWER_THAN "${LIST_FILE}")
    corvane_write_suite_list()
  endif()
  include("${LIST_FILE}")
endif()
