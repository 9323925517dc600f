# The Windows x64 build (the windows preset, mingw-w64): compiler flags, the dependencies,
# the DLLs' names and how a test program runs (under Wine).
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
# korvel_NDI.dll, not libkorvel_NDI.dll: the names the engine's scripts import.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")
# DLLs and programs side by side (a DLL is a run-time output): a program finds the DLLs it
# imports in its own folder.
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

find_package(Threads REQUIRED)
find_package(GTest REQUIRED CONFIG)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)

include(GoogleTest)
enable_testing()

# The bundled NDI runtime as built.
set(KORVEL_BUNDLED_NDI_RUNTIME ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/korvel_ndi_runtime.dll)

# Links a program against the korvel_NDI code as object files (not the DLL), so tests reach
# internal classes; the program is then korvel_NDI's own build (dllexport, not dllimport).
# Such programs link the bundled runtime for its test controls.
function(korvel_link_ndi_objects target)
  target_link_libraries(${target} PRIVATE korvel_ndi_objects korvel_logging_ndi korvel_ndi_runtime)
  target_compile_definitions(${target} PRIVATE KORVEL_NDI_BUILD KORVEL_LOGGING_BUILD)
endfunction()

# A GoogleTest program run through Wine; each test in its own process, as on Linux.
# SOUND_SERVER: each test process gets a PulseAudio server of its own
# (scripts/wine-services.sh); the others see none. ENVIRONMENT: NAME=value entries
# for the tests. The environment is set by the program's emulator command (env),
# as ctest's ENVIRONMENT property holds only one entry through gtest_discover_tests.
function(korvel_add_gtest name)
  cmake_parse_arguments(T "SOUND_SERVER;NO_RECORDING" "" "SOURCES;LIBS;PROPERTIES;ENVIRONMENT;SERIAL" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # The test's own sources only (the code under test keeps its flags): optimised for
  # debugging, which compiles them about a quarter faster, for the CI leg's time.
  target_compile_options(${name} PRIVATE -Og)
  target_link_libraries(${name} PRIVATE ${T_LIBS} korvel_test_support korvel_no_message_box
                                        GTest::gtest GTest::gmock Threads::Threads)
  if("korvel_ndi_runtime" IN_LIST T_LIBS AND NOT T_NO_RECORDING)
    target_link_libraries(${name} PRIVATE korvel_runtime_recording)
  endif()
  # As on Linux, every test binds the bundled runtime explicitly.
  set(emulator env "KORVEL_TEST_TMP=Z:${CMAKE_BINARY_DIR}/test-tmp"
      "KORVEL_NDI_RUNTIME=Z:${KORVEL_BUNDLED_NDI_RUNTIME}")
  if(T_SOUND_SERVER)
    list(APPEND emulator ${T_ENVIRONMENT} bash ${CMAKE_SOURCE_DIR}/scripts/wine-services.sh --pulse --)
  else()
    list(APPEND emulator "PULSE_SERVER=unix:${CMAKE_BINARY_DIR}/no-server" ${T_ENVIRONMENT})
  endif()
  list(APPEND emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  # SERIAL names tests (gtest patterns) that run while no other test runs.
  if(T_SERIAL)
    string(JOIN ":" serial ${T_SERIAL})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      TEST_FILTER "-${serial}" PROPERTIES ${T_PROPERTIES})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      TEST_FILTER "${serial}" PROPERTIES RUN_SERIAL TRUE ${T_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES ${T_PROPERTIES})
  endif()
endfunction()

