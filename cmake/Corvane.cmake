# Shared build settings and the helpers every directory uses.
set(CORVANE_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Intrusive links are located with offsetof in node types that are not standard-layout.
set(CORVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers -Wno-invalid-offsetof)
# The builds the test command makes (plain, sanitizer and fuzz) print no warning, and keep
# it so: a new warning fails the build.
option(CORVANE_WERROR "Fail the build on a compiler warning" ON)
if(CORVANE_WERROR)
  list(APPEND CORVANE_WARNINGS -Werror)
endif()
set(CORVANE_FLAGS -fno-omit-frame-pointer -ffp-contract=off
    "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")

# Unity builds: the sources of a target are compiled eight to a file, so each batch reads its
# headers once. Most of a source's compile time went to the headers it shares with the others
# of its target: compiling the graphics stand-in's sources took 9.8 CPU s in batches against
# 28.9 one by one, and eight graphics test files 16 s against 41. Names private to one source
# must therefore differ from those of the other sources of its target.
option(CORVANE_UNITY "Compile each target's sources in batches of eight (a unity build)" ON)
if(CORVANE_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  # GCC takes every source of a batch for a header and warns of a test class deriving from a
  # fixture of its file's anonymous namespace, which is right for a source (clang, the fuzz
  # build's compiler, has no such warning).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND CORVANE_WARNINGS -Wno-subobject-linkage)
  endif()
endif()

# The test script builds with line tables only (-g1) where a developer's build keeps full
# debug information: its reports still name files and lines, and a library source compiles in
# about a fifth less time (1.2 CPU s against 1.4, 2.9 against 3.6 on three of them).
option(CORVANE_LINE_TABLES "Compile with line tables only (-g1)" OFF)
if(CORVANE_LINE_TABLES)
  list(APPEND CORVANE_FLAGS $<$<NOT:$<CONFIG:Debug>>:-g1>)
endif()

# The layers from the bottom up: the top folders of the tree (LAYERS in scripts/check_layers.py,
# which a test keeps in step).
set(CORVANE_LAYERS Platform Core Services Engine Tools Gfx App)
# The upward includes that stay, "<including file or folder>|<included folder>"; the same
# list, with the reasons, is ALLOWED in scripts/check_layers.py: keep the two in step.
set(CORVANE_UPWARD_INCLUDES
  "Tools/Services/PythonBindings/PyPackage.cpp|Gfx/Package"
  "Tools/Services/PythonBindings/tests|Gfx/Package")

# Include roots. Headers are included by their path from the source root ("Core/Basics/Str.h").
# Each layer has a root of its own, build/include/<Layer>/, holding one link <Layer> to its
# source folder; a target gets, privately, the roots of its own layer (its folder's first
# path component) and of the layers below, so a header of a higher layer is not found and an
# upward include fails to compile. Nothing is handed on to the targets that link a library:
# each finds the headers through its own roots, so a lower target linking a higher library
# gains nothing. Benchmarks, above every layer, keep the source root itself. An upward
# include that stays gets a root holding only the folder it reads, build/include/<folder
# with dots>/ (Gfx.Package/Gfx/Package), on that file alone or on that folder's targets.
# __FILE__ of a header reached through a root is mapped back to its path from the source
# root, as that of a source is (a later prefix map wins).
set(CORVANE_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)
function(corvane_make_root root folder)
  get_filename_component(parent ${CORVANE_INCLUDE_ROOT}/${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${CORVANE_INCLUDE_ROOT}/${root}/${folder} SYMBOLIC)
  list(APPEND CORVANE_FLAGS "-fmacro-prefix-map=${CORVANE_INCLUDE_ROOT}/${root}/=")
  set(CORVANE_FLAGS ${CORVANE_FLAGS} PARENT_SCOPE)
endfunction()
set(corvane_roots)
foreach(corvane_layer ${CORVANE_LAYERS})
  corvane_make_root(${corvane_layer} ${corvane_layer})
  list(APPEND corvane_roots ${CORVANE_INCLUDE_ROOT}/${corvane_layer})
  set(CORVANE_ROOTS_${corvane_layer} ${corvane_roots})
endforeach()
foreach(corvane_entry ${CORVANE_UPWARD_INCLUDES})
  string(REGEX REPLACE ".*[|]" "" corvane_folder "${corvane_entry}")
  string(REPLACE "/" "." corvane_root "${corvane_folder}")
  corvane_make_root(${corvane_root} ${corvane_folder})
endforeach()

# corvane_include_roots(<target>): gives a target the include roots of its folder's layer,
# and the narrow roots of the upward includes that stay in its folder. The helpers below
# call it; a target made with add_executable or add_library directly calls it itself.
function(corvane_include_roots name)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" layer "${folder}")
  if(NOT layer IN_LIST CORVANE_LAYERS)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    return()
  endif()
  target_include_directories(${name} PRIVATE ${CORVANE_ROOTS_${layer}})
  foreach(entry ${CORVANE_UPWARD_INCLUDES})
    string(REGEX MATCH "^[^|]*" from "${entry}")
    string(REGEX REPLACE ".*[|]" "" to "${entry}")
    string(REPLACE "/" "." root "${to}")
    if(from STREQUAL folder)
      target_include_directories(${name} PRIVATE ${CORVANE_INCLUDE_ROOT}/${root})
    else()
      get_filename_component(from_folder ${from} DIRECTORY)
      if(from_folder STREQUAL folder)
        set_property(SOURCE ${CMAKE_SOURCE_DIR}/${from} APPEND PROPERTY INCLUDE_DIRECTORIES ${CORVANE_INCLUDE_ROOT}/${root})
      endif()
    endif()
  endforeach()
endfunction()

# Executables and modules link with lld when it is installed (scripts/setup.sh installs it),
# one thread per link since the build runs as many links at once as it has processors:
# linking a sample of six test executables took 3.0 CPU s against 6.3-7.0 with the
# default linker (gold 3.1-3.9; lld with its own threads 4.6-5.0), and the builds spend
# about 1,400 and 850 CPU s linking. Without lld the default linker is used.
find_program(CORVANE_LLD ld.lld)
if(CORVANE_LLD)
  add_link_options(-fuse-ld=lld LINKER:--threads=1)
endif()

# Static libraries are thin archives: they name their objects where they lie instead of
# copying them in, which the builds spent about 80 s of their time on each.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

option(CORVANE_FUZZ "Build the fuzz targets with libFuzzer (clang only)" OFF)
if(CORVANE_FUZZ)
  # Everything the fuzzers reach is instrumented for coverage and checked by ASan.
  list(APPEND CORVANE_FLAGS -fsanitize=fuzzer-no-link,address)
  add_link_options(-fsanitize=address)
  add_custom_target(corvane_fuzzers)
endif()

if(CORVANE_SANITIZE)
  # -O1 with line tables only: half the compile time of -O2 -g, and the reports still
  # name files and lines. (Later options win over the build type's.)
  list(APPEND CORVANE_FLAGS -O1 -g1 -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(CORVANE_SANITIZE OR CORVANE_FUZZ)
  # The sanitizers' defaults for every test, fuzz replay, fuzz target and the player
  # itself: the leak suppressions file and the options the tests rely on (see
  # SanitizerOptions.cpp), so that the fuzz targets' allocator gives and refuses as the
  # player's does.
  add_library(corvane_sanitizer_options OBJECT ${CMAKE_CURRENT_LIST_DIR}/SanitizerOptions.cpp)
  target_compile_definitions(corvane_sanitizer_options PRIVATE
    "CORVANE_LEAK_SUPPRESSIONS=\"${CMAKE_SOURCE_DIR}/scripts/lsan.supp\""
    $<$<BOOL:${CORVANE_SANITIZE}>:CORVANE_ENGINE_REPORTS_FAULTS>)
endif()

# corvane_sanitizer_options(<target>): gives an executable the sanitizer build's defaults.
function(corvane_sanitizer_options name)
  if(CORVANE_SANITIZE OR CORVANE_FUZZ)
    target_link_libraries(${name} PRIVATE corvane_sanitizer_options)
  endif()
endfunction()

# corvane_library(<target> [OBJECT] SOURCES ... [DEPS ...] [SYSTEM_DEPS ...])
# One target per directory, compiled with its layer's include roots, so headers are
# included as "Core/Basics/Str.h".
function(corvane_library name)
  cmake_parse_arguments(A "OBJECT;INTERFACE" "" "SOURCES;DEPS;SYSTEM_DEPS" ${ARGN})
  if(A_INTERFACE)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_DEPS} ${A_SYSTEM_DEPS})
  else()
    if(A_OBJECT)
      add_library(${name} OBJECT ${A_SOURCES})
    else()
      add_library(${name} STATIC ${A_SOURCES})
    endif()
    corvane_include_roots(${name})
    target_compile_options(${name} PRIVATE ${CORVANE_WARNINGS} ${CORVANE_FLAGS})
    target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_SYSTEM_DEPS})
  endif()
endfunction()

# The tests' own files are compiled with line tables only (-g1, as in the sanitizer build;
# the libraries they test keep full debug information), and at -Og in both builds (after
# the build type's -O2 and the sanitizer build's -O1, so it wins): the test files make most
# of the compile time of either build and most of that goes to optimising GoogleTest's
# expanded macros. Measured uncached on 11-15 graphics-core test files under load: 113-140
# CPU s against 172-181 at -O2 (-O0: 126-146, it emits more code), and in the sanitizer
# build 130-138 against 164-226 at -O1. The libraries keep their optimisation, so the
# suites' run time stays (the blit, conversion, maths and shader-translation tests ran as
# fast as before). A precompiled GoogleTest header no longer pays: with eight test files
# to a compile the header is read once a batch, and loading it took longer (16 batches,
# idle: 102 CPU s with it, 76 without; 122 and 107 in the sanitizer build).
set(CORVANE_TEST_OPT -Og)
if(CORVANE_SANITIZE)
  set(CORVANE_TEST_OPT -O0)
endif()
set(CORVANE_TEST_FLAGS $<$<NOT:$<CONFIG:Debug>>:${CORVANE_TEST_OPT}> $<$<NOT:$<CONFIG:Debug>>:-g1>)

# corvane_test(<name> SOURCES ... DEPS ... [COST <seconds>] [EACH]): one GoogleTest
# binary, registered with CTest from the list each link writes (cmake/TestSuites.cmake):
# one CTest test for each of its test suites
# (named as the suite; run it with --gtest_filter='<suite>.*'), or with EACH one for each
# test, for executables whose tests are slow enough to be spread over the processors.
# COST is about how long one of its tests takes under the sanitizers: without the timings
# of an earlier run (a fresh clone), CTest starts the tests in the order they are defined
# unless a cost says otherwise, and a slow test started last makes the whole run wait for it.
# A run whose every test skipped exits with 77, which CTest counts as skipped
# (Core/Standalone/TestMain/TestMain.cpp).
function(corvane_test name)
  cmake_parse_arguments(A "EACH" "COST" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  corvane_include_roots(${name})
  target_compile_options(${name} PRIVATE ${CORVANE_WARNINGS} ${CORVANE_FLAGS} ${CORVANE_TEST_FLAGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} corvane_testmain GTest::gtest Threads::Threads)
  # Not position-independent: a test executable runs once to list its tests and once per
  # suite, and as a position-independent one its start applied some 860,000 relocations each
  # time (a sanitizer build's test took 0.70-0.76 s against 0.81-0.87). The program itself
  # stays position-independent.
  target_link_options(${name} PRIVATE -no-pie)
  corvane_sanitizer_options(${name})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_list.cmake")
  set(each OFF)
  if(A_EACH)
    set(each ON)
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "EXE=$<TARGET_FILE:${name}>" -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}"
      -D "LIST_FILE=${list_file}" -D EACH=${each} -D "COST=${A_COST}" -D LIST_ONLY=ON
      -P ${CORVANE_CMAKE_DIR}/TestSuites.cmake
    VERBATIM)
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(EXE [==[$<TARGET_FILE:${name}>]==])
set(WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(LIST_FILE [==[${list_file}]==])
set(EACH ${each})
set(COST [==[${A_COST}]==])
include([==[${CORVANE_CMAKE_DIR}/TestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# corvane_seed_writer(<name> SOURCE <test source> DEPS ...): the test source built with
# CORVANE_SEED_WRITER as a program that writes its fuzz target's seeds with the source's
# own image makers into the folder it is given (Core/Standalone/TestMain/SeedWriter.h).
# Not built by default and not a test: scripts/write_fuzz_seeds.sh builds and runs it.
function(corvane_seed_writer name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(A "" "SOURCE" "DEPS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCE})
  corvane_include_roots(${name})
  target_compile_definitions(${name} PRIVATE CORVANE_SEED_WRITER)
  target_compile_options(${name} PRIVATE ${CORVANE_WARNINGS} ${CORVANE_FLAGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} corvane_seedmain GTest::gtest Threads::Threads)
endfunction()

# corvane_add_tests(): adds the folder's tests/ folder when the tests are built.
macro(corvane_add_tests)
  if(BUILD_TESTING)
    add_subdirectory(tests)
  endif()
endmacro()

# corvane_fuzz(<name> SOURCES ... DEPS ... [CORPUS <dir>] [SEEDS <script>]): a fuzz target
# whose source defines LLVMFuzzerTestOneInput. In the fuzz build (clang, CORVANE_FUZZ=ON,
# scripts/fuzz.sh) it is a libFuzzer binary under AddressSanitizer; in the normal build
# it is linked with a replay driver and registered as a test that feeds it every file
# of its seed corpus (nothing when the tests are not built). Seeds made at test time come
# from SEEDS, a bash script that writes them into the folder it is given: a test of its
# own in the normal build, before the replay, and scripts/fuzz.sh beside the corpus.
function(corvane_fuzz name)
  if(NOT CORVANE_FUZZ AND NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS;SEEDS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  corvane_include_roots(${name})
  target_compile_options(${name} PRIVATE ${CORVANE_WARNINGS} ${CORVANE_FLAGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  corvane_sanitizer_options(${name})
  set(corpus "")
  if(A_CORPUS)
    get_filename_component(corpus ${A_CORPUS} ABSOLUTE)
  endif()
  set(seeds "")
  if(A_SEEDS)
    get_filename_component(seeds ${A_SEEDS} ABSOLUTE)
  endif()
  if(CORVANE_FUZZ)
    target_link_libraries(${name} PRIVATE corvane_fuzzinit)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
    add_dependencies(corvane_fuzzers ${name})
    set_property(GLOBAL APPEND PROPERTY CORVANE_FUZZ_TARGETS "$<TARGET_FILE:${name}>=${corpus}|${seeds}")
  else()
    target_link_libraries(${name} PRIVATE corvane_fuzzreplay)
    set(inputs ${corpus})
    if(seeds)
      set(made ${CMAKE_CURRENT_BINARY_DIR}/${name}-seeds)
      add_test(NAME ${name}.seeds COMMAND bash ${seeds} ${made})
      set_tests_properties(${name}.seeds PROPERTIES FIXTURES_SETUP ${name}.seeds)
      list(APPEND inputs ${made})
    endif()
    add_test(NAME ${name}.replay COMMAND ${name} ${inputs})
    if(seeds)
      set_tests_properties(${name}.replay PROPERTIES FIXTURES_REQUIRED ${name}.seeds)
    endif()
  endif()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/Python.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/CorvaneMaterials.cmake)
