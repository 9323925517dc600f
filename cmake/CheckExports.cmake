# cmake -DTOOL=nm|objdump -DPROGRAM=... -DLIBRARY=... -DEXPECTED=... -P CheckExports.cmake
#
# Checks that a plug-in exports exactly the names of EXPECTED (one a line: the Linux list, as
# nm -D --defined-only gives it). On Windows (objdump -p of the DLL) the list is first put into
# the forms that only Windows' own types give the same declarations: va_list is a plain char
# pointer there (mangled Pc, not P13__va_list_tag), WAVEFORMATEX is the SDK's struct
# tWAVEFORMATEX, and a DLL exports no type-info names (_ZTS*: the type-info objects _ZTI*, which
# name them, are exported as on Linux).
cmake_minimum_required(VERSION 3.25)
foreach(variable TOOL PROGRAM LIBRARY EXPECTED)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "CheckExports.cmake needs -D${variable}=...")
  endif()
endforeach()

file(STRINGS ${EXPECTED} expected)
if(TOOL STREQUAL "nm")
  execute_process(COMMAND ${PROGRAM} -D --defined-only ${LIBRARY}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  set(pattern "^[0-9a-f]+ [A-Za-z] ([^ ]+)$")
elseif(TOOL STREQUAL "objdump")
  execute_process(COMMAND ${PROGRAM} -p ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  # Only the name table: "[Ordinal/Name Pointer] Table" and its "[   n] name" lines.
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([ \t]+\\[[ 0-9]+\\] [^\n]+\n)*" listing
         "${listing}")
  set(pattern "^[ \t]+\\[[ 0-9]+\\] ([^ ]+)$")
  list(TRANSFORM expected REPLACE "P13__va_list_tag" "Pc")
  list(TRANSFORM expected REPLACE "12WAVEFORMATEX" "13tWAVEFORMATEX")
  list(FILTER expected EXCLUDE REGEX "^_ZTS")
else()
  message(FATAL_ERROR "TOOL must be nm or objdump")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(actual "")
foreach(line IN LISTS lines)
  if(line MATCHES "${pattern}")
    list(APPEND actual "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
list(LENGTH actual count)
if(missing OR extra)
  list(JOIN missing "\n  " missing)
  list(JOIN extra "\n  " extra)
  message(FATAL_ERROR "${LIBRARY} (${count} exports) differs from ${EXPECTED}\n"
                      "missing:\n  ${missing}\nnot in the list:\n  ${extra}")
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "${LIBRARY}: no exports found")
endif()
message(STATUS "${LIBRARY}: the ${count} exports of ${EXPECTED}")
