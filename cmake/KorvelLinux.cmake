# The Linux build (presets default, asan, tsan): compiler flags, the sanitizers, the
# dependencies, where built binaries look for each other, and how a test program runs.

set(KORVEL_SANITIZER "" CACHE STRING "empty, address (with undefined) or thread")
if(KORVEL_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=address,undefined)
elseif(KORVEL_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
elseif(NOT KORVEL_SANITIZER STREQUAL "")
  message(FATAL_ERROR "KORVEL_SANITIZER must be empty, address or thread")
endif()

add_compile_options(-Wall -Wextra -Werror)

# No absolute path of the build folder in any binary: a library finds the libraries it needs
# beside itself, a test or benchmark program in ../lib (korvel_add_gtest, korvel_add_benchmark),
# in the build folder as in an installed one. Only these run paths: none that the linked
# libraries' folders would add.
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "$ORIGIN")
set(KORVEL_PROGRAM_RPATH "$ORIGIN/../lib")

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
pkg_check_modules(FAUDIO REQUIRED IMPORTED_TARGET FAudio)
# SDL, which FAudio runs on, for the one hint set before FAudio starts it (the runtime library
# FAudio loads; no development package is needed for one declared function).
find_library(KORVEL_SDL2_LIBRARY NAMES SDL2-2.0 libSDL2-2.0.so.0 REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-damage xcb-randr xcb-xfixes)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)

include(GoogleTest)
enable_testing()

# The bundled NDI runtime as built.
set(KORVEL_BUNDLED_NDI_RUNTIME
  ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/${CMAKE_SHARED_LIBRARY_PREFIX}korvel_ndi_runtime${CMAKE_SHARED_LIBRARY_SUFFIX})

# Links a program against the korvel_NDI code as object files (not the .so),
# so tests reach internal classes with hidden visibility. Such programs bind the bundled
# runtime (see korvel_add_gtest), and link it for its test controls.
function(korvel_link_ndi_objects target)
  target_link_libraries(${target} PRIVATE korvel_ndi_objects korvel_logging_ndi korvel_ndi_runtime)
endfunction()

# A GoogleTest program; each test runs in its own process. Every test binds the bundled
# runtime explicitly (KORVEL_NDI_RUNTIME), so that the plug-in code under test and the test
# controls see the same runtime even where another is installed. Programs that link the
# bundled runtime turn its recording on for their tests to read, unless NO_RECORDING. Tests
# matching a SERIAL filter run alone: they time steps finer than a loaded machine keeps.
function(korvel_add_gtest name)
  cmake_parse_arguments(T "NO_RECORDING" "" "SOURCES;LIBS;PROPERTIES;SERIAL" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "${KORVEL_PROGRAM_RPATH}")
  target_link_libraries(${name} PRIVATE ${T_LIBS} korvel_test_support GTest::gtest GTest::gmock Threads::Threads)
  if("korvel_ndi_runtime" IN_LIST T_LIBS AND NOT T_NO_RECORDING)
    target_link_libraries(${name} PRIVATE korvel_runtime_recording)
  endif()
  set(properties ${T_PROPERTIES} ENVIRONMENT "KORVEL_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp"
    ENVIRONMENT_MODIFICATION "KORVEL_NDI_RUNTIME=set:${KORVEL_BUNDLED_NDI_RUNTIME}")
  if(T_SERIAL)
    string(JOIN ":" serial ${T_SERIAL})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "-${serial}" PROPERTIES ${properties})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "${serial}" PROPERTIES RUN_SERIAL TRUE ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ${properties})
  endif()
endfunction()
