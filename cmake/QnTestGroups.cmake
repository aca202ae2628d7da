# Writes the ctest entries of one test program, run by the build after the program is
# linked (qn_test in QnHelpers.cmake): the program lists its cases (--gtest_list_tests)
# and each suite becomes one entry that runs its cases in one process, or several entries
# where the program's settings give the suite fewer cases per entry.
#
#   cmake -D QN_TEST_EXECUTABLE=<program> -D QN_TEST_SETTINGS=<settings> -D QN_TEST_OUTPUT=<file> -P QnTestGroups.cmake
#
# The settings file (written at configure time) sets QN_TEST_EMULATOR, QN_TEST_WORKDIR,
# QN_TEST_ENVIRONMENT and QN_TEST_CASES_PER_ENTRY (suite, count, suite, count...). The
# output is replaced in one rename, so ctest never reads half of it; a program that cannot
# list its cases fails the build with its output.
cmake_minimum_required(VERSION 3.20)
foreach(var QN_TEST_EXECUTABLE QN_TEST_SETTINGS QN_TEST_OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "QnTestGroups.cmake needs -D ${var}=...")
  endif()
endforeach()
include("${QN_TEST_SETTINGS}")

# A case runs for seconds; a suite's entry gets the five minutes a single case had, plus
# a little for each further case, so a hung case still ends its entry within minutes. The
# cases of a split suite are the slow ones (they start the program, wait on its end):
# two minutes more for each further case of such a part.
set(timeout_base 300)
set(timeout_per_case 15)
set(timeout_per_slow_case 120)

execute_process(
  COMMAND ${QN_TEST_EMULATOR} "${QN_TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${QN_TEST_WORKDIR}"
  TIMEOUT 120
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${QN_TEST_EXECUTABLE} --gtest_list_tests failed (${rc}):\n${listing}\n${errors}")
endif()

# The listing: "Suite." (or "Prefix/Suite.  # TypeParam = ...") and below it its cases,
# indented by two spaces ("  Case" or "  Case/0  # GetParam() = ..."). The comments
# (parameters printed as the test wrote them, with any brackets or semicolons) go first:
# names hold neither.
string(REGEX REPLACE "  # [^\n]*" "" names "${listing}")
string(REGEX REPLACE "[][;]" "?" names "${names}")
string(REPLACE "\n" ";" lines "${names}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ #]+)")
    set(case "${CMAKE_MATCH_1}")
    if(suite STREQUAL "")
      message(FATAL_ERROR "${QN_TEST_EXECUTABLE}: a case before any suite in its listing:\n${listing}")
    endif()
    # Disabled cases stay out, as a run of the suite leaves them out.
    if(NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_|/DISABLED_")
      list(APPEND cases_${suite_id} "${suite}.${case}")
    endif()
  elseif(line MATCHES "^([^ #]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${suite}" suite_id)
    list(APPEND suites "${suite}")
    set(cases_${suite_id} "")
  elseif(NOT line STREQUAL "")
    # Anything else (a warning the program printed) would be taken for a suite: stop.
    message(FATAL_ERROR "${QN_TEST_EXECUTABLE}: an unexpected line in its listing: '${line}'\n${listing}\n${errors}")
  endif()
endforeach()

function(bracket out text)
  set(eq "=")
  while(text MATCHES "\\]${eq}\\]")
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${text}]${eq}]" PARENT_SCOPE)
endfunction()

set(emulator "")
foreach(part IN LISTS QN_TEST_EMULATOR)
  bracket(q "${part}")
  string(APPEND emulator "${q} ")
endforeach()
bracket(program "${QN_TEST_EXECUTABLE}")
bracket(workdir "${QN_TEST_WORKDIR}")
bracket(environment "${QN_TEST_ENVIRONMENT}")

set(content "# Written by cmake/QnTestGroups.cmake from ${QN_TEST_EXECUTABLE} --gtest_list_tests.\n")
set(entries 0)
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" suite_id)
  set(cases ${cases_${suite_id}})
  list(LENGTH cases count)
  if(count EQUAL 0)
    continue()
  endif()
  set(per_entry 0)
  list(FIND QN_TEST_CASES_PER_ENTRY "${suite}" at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET QN_TEST_CASES_PER_ENTRY ${at} per_entry)
  endif()
  if(per_entry LESS_EQUAL 0 OR per_entry GREATER_EQUAL count)
    # The whole suite: "Suite.*" also runs a case added after the listing was written.
    set(names "${suite}")
    set(filter_${suite_id}_0 "${suite}.*")
    set(size_${suite_id}_0 ${count})
    set(per_case ${timeout_per_case})
  else()
    # Parts of even size, in the listing's order: Suite.part1, Suite.part2, ...
    set(per_case ${timeout_per_slow_case})
    math(EXPR parts "(${count} + ${per_entry} - 1) / ${per_entry}")
    set(names "")
    foreach(part RANGE 1 ${parts})
      math(EXPR first "(${part} - 1) * ${count} / ${parts}")
      math(EXPR end "${part} * ${count} / ${parts}")
      math(EXPR size "${end} - ${first}")
      list(SUBLIST cases ${first} ${size} chunk)
      list(JOIN chunk ":" filter)
      list(LENGTH names i)
      list(APPEND names "${suite}.part${part}")
      set(filter_${suite_id}_${i} "${filter}")
      set(size_${suite_id}_${i} ${size})
    endforeach()
  endif()
  set(i 0)
  foreach(name IN LISTS names)
    bracket(qname "${name}")
    bracket(qfilter "--gtest_filter=${filter_${suite_id}_${i}}")
    math(EXPR timeout "${timeout_base} + ${per_case} * (${size_${suite_id}_${i}} - 1)")
    string(APPEND content
      "add_test(${qname} ${emulator}${program} ${qfilter})\n"
      "set_tests_properties(${qname} PROPERTIES WORKING_DIRECTORY ${workdir} TIMEOUT ${timeout}"
      " ENVIRONMENT ${environment})\n")
    math(EXPR i "${i} + 1")
    math(EXPR entries "${entries} + 1")
  endforeach()
endforeach()
if(entries EQUAL 0)
  message(FATAL_ERROR "${QN_TEST_EXECUTABLE} lists no cases:\n${listing}\n${errors}")
endif()

set(partial "${QN_TEST_OUTPUT}.partial")
file(WRITE "${partial}" "${content}")
file(RENAME "${partial}" "${QN_TEST_OUTPUT}")
