# cmake -DOBJDUMP=... -DLIBRARIES="a.dll;b.dll" -P CheckImports.cmake
#
# Checks that the shipped DLLs import only DLLs of the system and each other: nothing of the
# compiler's runtime (libstdc++, libgcc, winpthread) has to ship beside them.
cmake_minimum_required(VERSION 3.25)
set(system KERNEL32.dll msvcrt.dll USER32.dll WINMM.dll XAudio2_8.dll ole32.dll AVRT.dll
           d3d11.dll dxgi.dll)
set(ours korvel_NDI.dll korvel_ndi_runtime.dll)
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND ${OBJDUMP} -p ${library} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${library}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${listing}")
  list(TRANSFORM names REPLACE "DLL Name: " "")
  if(NOT names)
    message(FATAL_ERROR "${library}: no imports found")
  endif()
  foreach(name IN LISTS names)
    if(NOT name IN_LIST system AND NOT name IN_LIST ours)
      message(FATAL_ERROR "${library} imports ${name}, which is neither a system DLL nor ours")
    endif()
  endforeach()
  message(STATUS "${library}: ${names}")
endforeach()
