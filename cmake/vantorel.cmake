# Helpers shared by every folder's CMakeLists.txt.

set(VANTOREL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 at -O3 reports overlapping copies inside std::string's own
  # concatenation that cannot happen (a known false positive of that release).
  list(APPEND VANTOREL_WARNINGS -Wno-restrict)
endif()

# vantorel_library(NAME SOURCES a.cpp b.cpp PUBLIC_DEPS x y PRIVATE_DEPS z)
# A static library for one folder of src/; includes are rooted at src/.
function(vantorel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${VANTOREL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# Timeout of each `long` case, in seconds.
set(VANTOREL_LONG_TIMEOUT 900)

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
  # Discovered tests lose list-valued properties, so the labels go on the
  # folder (one test executable per folder) and the environment goes in
  # through a launcher that both discovery and the tests run under.
  set_property(DIRECTORY APPEND PROPERTY LABELS ${ARG_LABELS})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;VANTOREL_SOURCE_DIR=${PROJECT_SOURCE_DIR};VANTOREL_BINARY_DIR=${PROJECT_BINARY_DIR}")
  # Soak, kill-loop and many-process cases go in a GoogleTest suite whose
  # name ends in "Long" (TEST(RelaySoakLong, ...)): they carry the label
  # `long`, which `make test` leaves out and `make test-long` runs.
  gtest_discover_tests(${name}
    TEST_FILTER "-*Long.*"
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${name}
    TEST_FILTER "*Long.*"
    PROPERTIES TIMEOUT ${VANTOREL_LONG_TIMEOUT} LABELS long
    DISCOVERY_TIMEOUT 60)
endfunction()
