# Checks that the DLL's export table holds exactly the public functions,
# under their plain names, at ordinals 1 to 13 in alphabetical order.
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()
if(NOT out MATCHES "Ordinal Base[ \t]+1\n")
  message(FATAL_ERROR "ordinal base is not 1")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${out}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_0-9@]+" entries "${table}")
set(found "")
foreach(e IN LISTS entries)
  string(REGEX REPLACE "\\[ *([0-9]+)\\] (.*)" "\\1:\\2" e "${e}")
  list(APPEND found "${e}")
endforeach()
set(expected
  0:FlvDecoder_Close 1:FlvDecoder_Create 2:FlvDecoder_DecodeAudio 3:FlvDecoder_DecodeVideo 4:FlvDecoder_Free
  5:FlvDecoder_Open 6:FlvEncoder_Close 7:FlvEncoder_Create 8:FlvEncoder_EncodeAudio 9:FlvEncoder_EncodeVideo
  10:FlvEncoder_Free 11:FlvEncoder_GetCodecExtraData 12:FlvEncoder_Open)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports differ (index from ordinal base 1)\n  expected: ${expected}\n  found:    ${found}")
endif()
