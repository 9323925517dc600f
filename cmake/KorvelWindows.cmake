# The Windows x64 build (the windows preset, mingw-w64): for now the Windows
# backends of the platform layers and their tests, which run under Wine.
if(NOT KORVEL_WINDOWS_DEPS OR NOT EXISTS "${KORVEL_WINDOWS_DEPS}/lib/cmake/GTest")
  message(FATAL_ERROR "The Windows build needs its dependencies: run bash scripts/windows-deps.sh "
                      "(KORVEL_WINDOWS_DEPS is '${KORVEL_WINDOWS_DEPS}')")
endif()

add_compile_options(-Wall -Wextra -Werror)
# Windows 10 APIs; no min/max macros; a lean windows.h (mmsystem.h and the like are
# included where they are used).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
# Everything of the compiler's runtime is linked in: the programs and DLLs import
# only system DLLs (no libstdc++, libgcc or winpthread DLL beside them).
add_link_options(-static)

find_package(Threads REQUIRED)
find_package(GTest REQUIRED CONFIG)

include(GoogleTest)
enable_testing()

function(korvel_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# A GoogleTest program run through Wine; each test in its own process, as on Linux.
# SOUND_SERVER: each test process gets a PulseAudio server of its own
# (scripts/wine-services.sh); the others see none. ENVIRONMENT: NAME=value entries
# for the tests. The environment is set by the program's emulator command (env),
# as ctest's ENVIRONMENT property holds only one entry through gtest_discover_tests.
function(korvel_add_gtest name)
  cmake_parse_arguments(T "SOUND_SERVER" "" "SOURCES;LIBS;PROPERTIES;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} korvel_test_support_win GTest::gtest
                                        GTest::gmock Threads::Threads)
  set(emulator env "KORVEL_TEST_TMP=Z:${CMAKE_BINARY_DIR}/test-tmp")
  if(T_SOUND_SERVER)
    list(APPEND emulator ${T_ENVIRONMENT} bash ${CMAKE_SOURCE_DIR}/scripts/wine-services.sh --pulse --)
  else()
    list(APPEND emulator "PULSE_SERVER=unix:${CMAKE_BINARY_DIR}/no-server" ${T_ENVIRONMENT})
  endif()
  list(APPEND emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ${T_PROPERTIES})
endfunction()

foreach(layer os display audio_capture audio)
  add_subdirectory(platform/${layer}/win)
endforeach()

add_subdirectory(tests/support/win)
# Every win/ folder below tests/ with a CMakeLists.txt.
file(GLOB_RECURSE KORVEL_WINDOWS_TEST_LISTS CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/tests/*/CMakeLists.txt)
list(FILTER KORVEL_WINDOWS_TEST_LISTS INCLUDE REGEX "/win/CMakeLists\\.txt$")
list(REMOVE_ITEM KORVEL_WINDOWS_TEST_LISTS ${CMAKE_SOURCE_DIR}/tests/support/win/CMakeLists.txt)
list(SORT KORVEL_WINDOWS_TEST_LISTS)
foreach(list_file IN LISTS KORVEL_WINDOWS_TEST_LISTS)
  get_filename_component(dir ${list_file} DIRECTORY)
  add_subdirectory(${dir})
endforeach()
