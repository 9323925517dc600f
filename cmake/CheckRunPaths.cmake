# cmake -DREADELF=... -DBUILD_FOLDER=... -DLIBRARIES=a;b;... -P CheckRunPaths.cmake
#
# Fails when a library's run path is anything but $ORIGIN, or its dynamic section names the
# build folder: the libraries must work wherever their folder is put.
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND ${READELF} -d ${library} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${READELF} -d ${library} failed")
  endif()
  string(FIND "${dynamic}" "${BUILD_FOLDER}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${library} names the build folder:\n${dynamic}")
  endif()
  string(REGEX MATCHALL "Library (rpath|runpath): \\[[^]]*\\]" paths "${dynamic}")
  foreach(path IN LISTS paths)
    if(NOT path MATCHES "^Library runpath: \\[\\$ORIGIN\\]$")
      message(FATAL_ERROR "${library}: ${path} (only $ORIGIN is allowed)")
    endif()
  endforeach()
  message(STATUS "${library}: ${paths}")
endforeach()
