# SPDX-License-Identifier: LGPL-2.1-or-later
# Every directory declares its GoogleTest programs the same way:
#   norvane_gtest(NAME SOURCES ... [LIBRARIES ...] [TIMEOUT seconds])
# builds NAME with the project's warnings and gtest_main and registers its
# tests one by one; cross-compiled (the Windows build under Wine) the whole
# program is one test, so that Wine starts once rather than once a test.
function(norvane_gtest target)
  cmake_parse_arguments(arg "" "TIMEOUT" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  norvane_warnings(${target})
  set(properties "")
  if(arg_TIMEOUT)
    set(properties PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
    if(arg_TIMEOUT)
      set_tests_properties(${target} ${properties})
    endif()
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${properties})
  endif()
endfunction()
