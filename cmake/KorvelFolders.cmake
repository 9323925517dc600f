# korvel_add_folders(ALL folder... LINUX folder... WINDOWS folder...)
#
# Adds the test or benchmark folders below the current one that the platform built for has
# (ALL: both). A folder below the current one whose CMakeLists.txt no list names fails the
# configuration, so that a new folder is never left out without a word; each folder is added
# here only, never by its parent.
function(korvel_add_folders)
  cmake_parse_arguments(F "" "" "ALL;LINUX;WINDOWS" ${ARGN})
  set(known ${F_ALL} ${F_LINUX} ${F_WINDOWS})
  file(GLOB_RECURSE lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(list_file IN LISTS lists)
    get_filename_component(folder ${list_file} DIRECTORY)
    if(NOT folder IN_LIST known)
      message(FATAL_ERROR "${here}/${folder} has a CMakeLists.txt that ${here}/CMakeLists.txt "
                          "does not name: add the folder to one of its lists")
    endif()
  endforeach()
  if(WIN32)
    set(chosen ${F_ALL} ${F_WINDOWS})
  else()
    set(chosen ${F_ALL} ${F_LINUX})
  endif()
  foreach(folder IN LISTS chosen)
    add_subdirectory(${folder})
  endforeach()
endfunction()
