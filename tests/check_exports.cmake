# Compares the defined dynamic symbols of LIBRARY with the public functions.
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
  FlvDecoder_Close FlvDecoder_Create FlvDecoder_DecodeAudio FlvDecoder_DecodeVideo FlvDecoder_Free
  FlvDecoder_Open FlvEncoder_Close FlvEncoder_Create FlvEncoder_EncodeAudio FlvEncoder_EncodeVideo
  FlvEncoder_Free FlvEncoder_GetCodecExtraData FlvEncoder_Open)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  found:    ${found}")
endif()
message(STATUS "exactly the thirteen public functions are exported")
