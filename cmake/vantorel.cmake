# Helpers shared by every folder's CMakeLists.txt.

set(VANTOREL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Werror)

# vantorel_library(NAME SOURCES a.cpp b.cpp PUBLIC_DEPS x y PRIVATE_DEPS z)
# A static library for one folder of src/; includes are rooted at src/.
function(vantorel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${VANTOREL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# vantorel_test(NAME SOURCES a.cpp DEPS x y LABELS unit [TIMEOUT s])
# One GoogleTest executable per folder of tests/, each case registered with CTest.
function(vantorel_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VANTOREL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "VANTOREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}\\;VANTOREL_BINARY_DIR=${PROJECT_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()
