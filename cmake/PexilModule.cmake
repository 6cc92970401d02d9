# pexil_module(NAME [DEPS dep...] [PRIVATE_DEPS dep...])
# One static library per directory under src/, its sources globbed, src/ as the include root.
function(pexil_module NAME)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  list(FILTER _sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${NAME} STATIC ${_sources})
  target_include_directories(${NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  pexil_warnings(${NAME})
endfunction()

# pexil_program(NAME MODULE [DEPS dep...]): a program built from a module's main.cpp.
function(pexil_program NAME MODULE)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${NAME} ${PROJECT_SOURCE_DIR}/src/${MODULE}/main.cpp)
  target_link_libraries(${NAME} PRIVATE ${MODULE} ${ARG_DEPS})
  pexil_warnings(${NAME})
endfunction()

# pexil_test_module(MODULE [DEPS dep...]): one GoogleTest program per tests/<Module>/ directory.
function(pexil_test_module MODULE)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${MODULE}/*.cpp)
  set(_target ${MODULE}Tests)
  add_executable(${_target} ${_sources})
  target_link_libraries(${_target} PRIVATE ${MODULE} ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  pexil_warnings(${_target})
  gtest_discover_tests(${_target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

function(pexil_warnings TARGET)
  # Designated initializers that leave fields to their defaults are the idiom for our value types.
  target_compile_options(${TARGET} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
endfunction()

macro(pexil_enable_sanitizers)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endmacro()
