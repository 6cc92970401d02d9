# Precompiled headers: every library and program reuses one compiled header of the third-party and standard
# headers (PexilPCH), every test program one that adds GoogleTest and GoogleMock (PexilTestPCH). A reused header
# must be compiled with the same options as its users, so the two holder targets get the same warnings, and
# the definitions that PexilPlatform makes public.
function(pexil_pch_holders)
  file(WRITE ${CMAKE_BINARY_DIR}/pexil_pch_empty.cpp "// Holds a precompiled header.\n")
  add_library(PexilPCH STATIC ${CMAKE_BINARY_DIR}/pexil_pch_empty.cpp)
  target_link_libraries(PexilPCH PRIVATE nlohmann_json::nlohmann_json)
  target_compile_definitions(PexilPCH PRIVATE JSON_DISABLE_ENUM_SERIALIZATION=1)
  target_precompile_headers(PexilPCH PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/PexilCommon.h)
  pexil_warnings(PexilPCH)
endfunction()

function(pexil_test_pch_holder)
  add_library(PexilTestPCH STATIC ${CMAKE_BINARY_DIR}/pexil_pch_empty.cpp)
  target_link_libraries(PexilTestPCH PRIVATE nlohmann_json::nlohmann_json GTest::gmock GTest::gtest)
  target_compile_definitions(PexilTestPCH PRIVATE JSON_DISABLE_ENUM_SERIALIZATION=1)
  target_precompile_headers(PexilTestPCH PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/PexilTestCommon.h)
  pexil_warnings(PexilTestPCH)
endfunction()

# pexil_module(NAME [DEPS dep...] [PRIVATE_DEPS dep...])
# One static library per directory under src/, its sources globbed, src/ as the include root.
function(pexil_module NAME)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  list(FILTER _sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${NAME} STATIC ${_sources})
  target_include_directories(${NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_precompile_headers(${NAME} REUSE_FROM PexilPCH)
  pexil_warnings(${NAME})
endfunction()

# pexil_program(NAME MODULE [DEPS dep...]): a program built from a module's main.cpp.
function(pexil_program NAME MODULE)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${NAME} ${PROJECT_SOURCE_DIR}/src/${MODULE}/main.cpp)
  target_link_libraries(${NAME} PRIVATE ${MODULE} ${ARG_DEPS})
  pexil_warnings(${NAME})
endfunction()

# pexil_test_module(MODULE [DEPS dep...] [SHARDS n] [FOLDER sub])
# One GoogleTest program per tests/<Module>/ directory (or per sub-folder of it, with FOLDER, where one
# program grows too large). A test program starts in about a second under the sanitizers, so ctest runs it
# in a few shards rather than one process per test: a shard's output names every failed test.
function(pexil_test_module MODULE)
  cmake_parse_arguments(ARG "" "SHARDS;FOLDER" "DEPS" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 4)
  endif()
  set(_dir ${CMAKE_CURRENT_SOURCE_DIR}/${MODULE})
  set(_target ${MODULE}Tests)
  if(ARG_FOLDER)
    set(_dir ${_dir}/${ARG_FOLDER})
    string(REPLACE "/" "" _suffix ${ARG_FOLDER})
    set(_target ${MODULE}${_suffix}Tests)
  endif()
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${_dir}/*.cpp)
  add_executable(${_target} ${_sources})
  target_link_libraries(${_target} PRIVATE ${MODULE} ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_precompile_headers(${_target} REUSE_FROM PexilTestPCH)
  pexil_warnings(${_target})
  math(EXPR _last "${ARG_SHARDS} - 1")
  foreach(_shard RANGE ${_last})
    set(_name "${_target}.shard${_shard}of${ARG_SHARDS}")
    add_test(NAME ${_name} COMMAND ${_target} --gtest_brief=1)
    set_tests_properties(${_name} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${_shard}"
      TIMEOUT 900 LABELS ${MODULE})
  endforeach()
endfunction()

function(pexil_warnings TARGET)
  # Designated initializers that leave fields to their defaults are the idiom for our value types.
  target_compile_options(${TARGET} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
  # g++ 12 reports moves of variants and optionals as maybe-uninitialized, string appends as overlapping copies
  # (restrict) and, at full optimization, vector writes as overflows: known false alarms of that compiler that
  # would fail optimized builds.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${TARGET} PRIVATE -Wno-maybe-uninitialized -Wno-restrict
      $<$<CONFIG:Release>:-Wno-stringop-overflow>)
  endif()
endfunction()

# Sanitized builds are what the tests run: -O1 with line tables keeps the programs small and quick to start
# while sanitizer reports and backtraces still name files and lines, and non-PIE programs need no relocation
# of their code and data at start-up.
macro(pexil_enable_sanitizers)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    string(REPLACE "-O0" "" CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG}")
    string(REPLACE "-g" "" CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG}")
    set(CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG} -O1 -g1")
  endif()
  add_compile_options(-fno-pie)
  add_link_options(-no-pie)
endmacro()
