# Helpers shared by every folder. Each subsystem adds itself with these, so folders never
# have to edit each other's CMake files.

set_property(GLOBAL PROPERTY PLANDEK_LIBRARIES "")

# plandek_library(NAME SOURCES ... DEPS ...): a static library of model code (no widgets).
function(plandek_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  set_property(GLOBAL APPEND PROPERTY PLANDEK_LIBRARIES ${name})
endfunction()

# plandek_test(NAME LABEL SOURCES ... DEPS ... [ENV ...] [TIMEOUT s]): a GoogleTest binary under ctest.
function(plandek_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "PLANDEK_APPDATA=${CMAKE_BINARY_DIR}/test-appdata;PLANDEK_SHARED_APPDATA=${CMAKE_BINARY_DIR}/test-appdata-shared;PLANDEK_NO_NETWORK=1;QT_QPA_PLATFORM=offscreen;PLANDEK_SOURCE_DIR=${CMAKE_SOURCE_DIR};PLANDEK_BINARY_DIR=${CMAKE_BINARY_DIR};${A_ENV}")
endfunction()

# plandek_script_test(NAME LABEL COMMAND ... [TIMEOUT s]): a script under ctest (python with /usr/bin/python3).
function(plandek_script_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${A_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "PLANDEK_CLI=$<TARGET_FILE:plandek-cli>;PLANDEK_SOURCE_DIR=${CMAKE_SOURCE_DIR};PLANDEK_BINARY_DIR=${CMAKE_BINARY_DIR};PLANDEK_APPDATA=${CMAKE_BINARY_DIR}/test-appdata;PLANDEK_SHARED_APPDATA=${CMAKE_BINARY_DIR}/test-appdata-shared")
endfunction()

# plandek_fuzzer(NAME SOURCE file DEPS ... LABEL l): with PLANDEK_FUZZ a libFuzzer binary
# fuzz_NAME; otherwise a replay binary that runs every file of fuzz/NAME/corpus under ctest.
function(plandek_fuzzer name)
  cmake_parse_arguments(A "" "SOURCE;LABEL" "DEPS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  if(PLANDEK_FUZZ)
    add_executable(fuzz_${name} ${A_SOURCE})
    target_link_libraries(fuzz_${name} PRIVATE ${A_DEPS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  elseif(PLANDEK_TESTS)
    add_executable(replay_${name} ${A_SOURCE} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(replay_${name} PRIVATE ${A_DEPS})
    add_test(NAME fuzz_replay_${name} COMMAND replay_${name} ${corpus})
    set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS "${A_LABEL};fuzz" TIMEOUT 300)
  endif()
endfunction()

# plandek_bench(NAME SOURCES ... DEPS ...): a Google Benchmark binary (not under ctest).
function(plandek_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(bench_${name} ${A_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS} benchmark::benchmark)
endfunction()

# Adds every direct sub-folder of the current folder that has a CMakeLists.txt.
function(plandek_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# plandek_find_osc_peers(): liblo and oscpack, the independent OSC codecs that tests and
# benchmarks compare against. Sets PLANDEK_OSC_PEERS_FOUND, the PkgConfig::LIBLO target,
# OSCPACK_LIBRARY and OSCPACK_INCLUDE_DIR.
macro(plandek_find_osc_peers)
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(LIBLO IMPORTED_TARGET liblo)
  endif()
  find_library(OSCPACK_LIBRARY oscpack)
  find_path(OSCPACK_INCLUDE_DIR osc/OscReceivedElements.h PATH_SUFFIXES oscpack)
  if(LIBLO_FOUND AND OSCPACK_LIBRARY AND OSCPACK_INCLUDE_DIR)
    set(PLANDEK_OSC_PEERS_FOUND TRUE)
  else()
    set(PLANDEK_OSC_PEERS_FOUND FALSE)
  endif()
endmacro()

# LIB is opened by TARGET on first use (core/run_time_library.h) rather than at start: only its
# headers are compiled against, and DEFINE names its run-time file (NAME.so.<ABI>).
function(plandek_load_at_run_time TARGET LIB NAME DEFINE)
  get_target_property(includes ${LIB} INTERFACE_INCLUDE_DIRECTORIES)
  target_include_directories(${TARGET} PRIVATE ${includes})
  get_target_property(file ${LIB} LOCATION)
  file(REAL_PATH "${file}" file)
  get_filename_component(file "${file}" NAME)
  string(REGEX MATCH "^${NAME}\\.so\\.[0-9]+" soname "${file}")
  if(NOT soname)
    message(FATAL_ERROR "${LIB}: no run-time name in ${file}")
  endif()
  target_compile_definitions(${TARGET} PRIVATE ${DEFINE}="${soname}")
endfunction()
