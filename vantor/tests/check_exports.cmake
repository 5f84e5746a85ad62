# Compares the defined dynamic symbols of LIBRARY with the bridge's functions.
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ")
    list(APPEND found "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT found)
set(expected
  AudioEncoder_Close AudioEncoder_Encode AudioEncoder_GetCodecExtraData AudioEncoder_Open
  VideoEncoder_Close VideoEncoder_Encode VideoEncoder_GetCodecExtraData VideoEncoder_Open
  VideoEncoder_SwapImageRowOrder)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  found:    ${found}")
endif()
message(STATUS "exactly the nine bridge functions are exported")
