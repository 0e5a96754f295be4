# Shared build settings and the helpers every directory uses.

set(CORVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
set(CORVANE_FLAGS -fno-omit-frame-pointer -ffp-contract=off
    "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")

if(CORVANE_SANITIZE)
  list(APPEND CORVANE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# corvane_library(<target> [OBJECT] SOURCES ... [DEPS ...] [SYSTEM_DEPS ...])
# One target per directory; the directory's root is on the include path of everyone
# who links it, so headers are included as "Core/Basics/Str.h".
function(corvane_library name)
  cmake_parse_arguments(A "OBJECT;INTERFACE" "" "SOURCES;DEPS;SYSTEM_DEPS" ${ARGN})
  if(A_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS} ${A_SYSTEM_DEPS})
  else()
    if(A_OBJECT)
      add_library(${name} OBJECT ${A_SOURCES})
    else()
      add_library(${name} STATIC ${A_SOURCES})
    endif()
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${CORVANE_WARNINGS} ${CORVANE_FLAGS})
    target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_SYSTEM_DEPS})
  endif()
endfunction()

# corvane_test(<name> SOURCES ... DEPS ...): one GoogleTest binary, registered with CTest.
function(corvane_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${CORVANE_WARNINGS} ${CORVANE_FLAGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} corvane_testmain GTest::gtest Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "CORVANE_TEST=1")
endfunction()

include(GoogleTest)
