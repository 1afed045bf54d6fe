# Fails unless the DLL exports exactly its entry points, undecorated: the four
# at ordinals 1-4 in alphabetical order, then the later ones at 5 on; and imports only KERNEL32 and the C
# runtime, so that the one file works on a clean Windows PC.
#   cmake -DOBJDUMP=... -DDLL=... -P check_dll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

set(problems "")

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll_lower)
  if(NOT dll_lower MATCHES "^(kernel32\\.dll|msvcrt\\.dll|api-ms-win-crt-[a-z0-9-]+\\.dll)$")
    string(APPEND problems "  imports ${dll}\n")
  endif()
endforeach()
if(NOT imports)
  string(APPEND problems "  no import table found\n")
endif()

string(REGEX MATCH "Ordinal Base[ \t]+([0-9]+)" _ "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL "1")
  string(APPEND problems "  ordinal base is '${CMAKE_MATCH_1}', not 1\n")
endif()
string(REGEX MATCH "Export Address Table[ \t]+([0-9a-fA-F]+)\n" _ "${dump}")
if(NOT CMAKE_MATCH_1 MATCHES "^0*[eE]$")
  string(APPEND problems "  export address table holds '${CMAKE_MATCH_1}' entries, not 14\n")
endif()

# The name table lists each name with its ordinal's index from the base.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[[^\n]*\n)+)" _ "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" names "${CMAKE_MATCH_1}")
set(expected "[0] CloseConnection;[4] GetLastMessage;[10] GetLastMessageCopy;[9] GetLastResult;[11] GetVersion;[1] OpenConnection;[7] OpenConnectionEx;[2] ReadMemory;[5] ReadMemoryBlock;[12] ReadMemoryList;[13] SetMessagesPrinted;[3] WriteMemory;[6] WriteMemoryBlock;[8] WriteMemoryBlockReadBack")
set(found "")
foreach(entry IN LISTS names)
  string(REGEX REPLACE "\\[ *([0-9]+)\\] (.+)$" "[\\1] \\2" entry "${entry}")
  string(STRIP "${entry}" entry)
  list(APPEND found "${entry}")
endforeach()
if(NOT "${found}" STREQUAL "${expected}")
  string(APPEND problems "  exports '${found}', expected '${expected}'\n")
endif()

if(problems)
  message(FATAL_ERROR "${DLL}:\n${problems}")
endif()
message(STATUS "${DLL}: exports and imports as expected")
