# Compile options shared by every target of our own code.
add_library(quillmar_options INTERFACE)
target_compile_options(quillmar_options INTERFACE -Wall -Wextra -Werror)
target_include_directories(quillmar_options INTERFACE ${PROJECT_SOURCE_DIR})
# GCC 12 at -O3 reports overflows, overreads, bounds and overlaps inside libstdc++'s own string
# code once it is inlined into a plain `"text" + std::to_string(n)` (GCC bugs 105329, 105651,
# 106199, fixed in GCC 13): the Release build drops those four checks there. Every other build
# (-O2) keeps them, so our own code is still held to them.
set(QUILLMAR_GCC12_RELEASE_FLAGS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(QUILLMAR_GCC12_RELEASE_FLAGS
    "$<$<CONFIG:Release>:-Wno-stringop-overflow;-Wno-stringop-overread;-Wno-array-bounds;-Wno-restrict>")
endif()
target_compile_options(quillmar_options INTERFACE ${QUILLMAR_GCC12_RELEASE_FLAGS})
# The optimised builds put each function and object in a section of its own and link only those
# a program reaches: code no program calls is left out of it, and so out of the pages mapped in
# around the code it does run.
target_compile_options(quillmar_options INTERFACE
  "$<$<CONFIG:Release,RelWithDebInfo>:-ffunction-sections;-fdata-sections>")
target_link_options(quillmar_options INTERFACE "$<$<CONFIG:Release,RelWithDebInfo>:LINKER:--gc-sections>")
if(QUILLMAR_SANITIZE)
  target_compile_options(quillmar_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quillmar_options INTERFACE -fsanitize=address,undefined)
endif()

# Every object is position-independent: the Qt libraries need it, and one setting for all lets
# targets share the precompiled headers below (GCC refuses a header built with other settings).
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Precompiled headers, each built once and reused by every target of its kind instead of one per
# target: product libraries, Qt libraries, test programs, Qt test programs. They hold the heavy
# headers nearly every source includes; a header only a few files use stays out, or every change
# to it rebuilds everything.
set(QUILLMAR_PCH_HEADERS
  <nlohmann/json.hpp> <string> <vector> <functional> <filesystem> <optional> <map> <mutex> <chrono>)
set(QUILLMAR_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> ${QUILLMAR_PCH_HEADERS})
set(QUILLMAR_QT_PCH_HEADERS <QtWidgets> ${QUILLMAR_PCH_HEADERS})

function(quillmar_pch_target name kind)  # kind: library or program
  if(kind STREQUAL "library")
    add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  else()
    # Built by a program, so the header is compiled as programs are (-fPIE, not -fPIC).
    add_executable(${name} ${PROJECT_SOURCE_DIR}/cmake/pch_main.cpp)
  endif()
  target_link_libraries(${name} PRIVATE quillmar_options nlohmann_json::nlohmann_json ${ARGN})
endfunction()

function(quillmar_set_pch name headers)
  set(list "")
  foreach(header ${headers})
    string(REPLACE ">" "$<ANGLE-R>" header "${header}")
    list(APPEND list "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${name} PRIVATE ${list})
endfunction()

quillmar_pch_target(quillmar_pch library)
quillmar_set_pch(quillmar_pch "${QUILLMAR_PCH_HEADERS}")

# The app's libraries and every library on Qt Widgets are interface code: it waits on people, the
# daemon and the desktop, and its loops are short. The optimised builds compile it for size. Nearly
# every function of it runs once the pages have been shown, so its size is what the app keeps
# resident: the app's code pages took 5.8 MB at -O3 and take 3.9 MB so. A library that does run
# long loops (the equaliser's signal processing) says SPEED and keeps the build's level. The
# precompiled headers such libraries use are built at the same level, or GCC refuses them.
set(QUILLMAR_SIZE_OPTIMISATION "$<$<CONFIG:Release,RelWithDebInfo>:-Os>")
quillmar_pch_target(quillmar_app_pch library)
quillmar_set_pch(quillmar_app_pch "${QUILLMAR_PCH_HEADERS}")
target_compile_options(quillmar_app_pch PRIVATE ${QUILLMAR_SIZE_OPTIMISATION})

# The Qt and test headers, created once Qt and GoogleTest are found.
function(quillmar_qt_pch)
  quillmar_pch_target(quillmar_qt_pch library Qt6::Widgets)
  quillmar_set_pch(quillmar_qt_pch "${QUILLMAR_QT_PCH_HEADERS}")
  target_compile_options(quillmar_qt_pch PRIVATE ${QUILLMAR_SIZE_OPTIMISATION})
endfunction()
# A test program's own sources are mostly test-framework templates: a lighter optimisation level
# compiles them about a quarter faster, and the product code they exercise keeps the build's level
# (it lives in the libraries they link). Its precompiled headers are built the same way. The Test
# build (scripts/test), whose product code is at -O1 already, compiles them without optimisation:
# GoogleTest's and GoogleMock's templates then cost a third less compile time than at -Og (65 ->
# 42 CPU seconds for one batch of eight suites), and a test's own code is never what a run waits
# for. The warnings that only an optimising pass finds stay with the other builds, which still
# make them.
set(QUILLMAR_TEST_OPTIMISATION
  "$<$<CONFIG:Test>:-O0>$<$<NOT:$<CONFIG:Debug,Test>>:-O1>")
function(quillmar_test_pch)
  quillmar_pch_target(quillmar_test_pch program GTest::gmock GTest::gtest)
  quillmar_set_pch(quillmar_test_pch "${QUILLMAR_TEST_PCH_HEADERS}")
  target_compile_options(quillmar_test_pch PRIVATE ${QUILLMAR_TEST_OPTIMISATION})
  if(TARGET quillmar_qt_pch)
    quillmar_pch_target(quillmar_qt_test_pch program GTest::gmock GTest::gtest Qt6::Widgets)
    quillmar_set_pch(quillmar_qt_test_pch "${QUILLMAR_QT_PCH_HEADERS};<gtest/gtest.h>;<gmock/gmock.h>")
    target_compile_options(quillmar_qt_test_pch PRIVATE ${QUILLMAR_TEST_OPTIMISATION})
  endif()
endfunction()

# quillmar_library(NAME [QT] [SIZE | SPEED] SOURCES... [LIBS ...]) — a static library of our code;
# QT for a library built on Qt Widgets. The app's libraries (under Quillmar/), the Qt ones and those
# that say SIZE (the desktop's services only the app uses) are compiled for size in the optimised
# builds; SPEED keeps an app library that is not on Qt at the build's level.
function(quillmar_library name)
  cmake_parse_arguments(ARG "QT;SIZE;SPEED" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_QT AND ARG_SPEED)
    message(FATAL_ERROR "${name}: the libraries on Qt are all compiled for size")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC quillmar_options ${ARG_LIBS})
  set(for_size OFF)
  if(ARG_QT OR ARG_SIZE OR (NOT ARG_SPEED AND CMAKE_CURRENT_SOURCE_DIR MATCHES "^${PROJECT_SOURCE_DIR}/Quillmar(/|$)"))
    set(for_size ON)
    target_compile_options(${name} PRIVATE ${QUILLMAR_SIZE_OPTIMISATION})
  endif()
  if(ARG_QT)
    # The shared header was built with Widgets' definitions, which must match where it is used.
    target_link_libraries(${name} PUBLIC Qt6::Widgets)
    target_precompile_headers(${name} REUSE_FROM quillmar_qt_pch)
  elseif(for_size)
    target_precompile_headers(${name} REUSE_FROM quillmar_app_pch)
  else()
    target_precompile_headers(${name} REUSE_FROM quillmar_pch)
  endif()
endfunction()

# The compile settings every test source shares: the test framework, the lighter optimisation
# level and the test programs' precompiled headers.
function(quillmar_test_compile name qt)
  target_link_libraries(${name} PRIVATE quillmar_test_support GTest::gmock GTest::gtest)
  target_compile_options(${name} PRIVATE ${QUILLMAR_TEST_OPTIMISATION})
  if(qt)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
    target_precompile_headers(${name} REUSE_FROM quillmar_qt_test_pch)
  else()
    target_precompile_headers(${name} REUSE_FROM quillmar_test_pch)
  endif()
endfunction()

# quillmar_test_fixture(NAME [QT] SOURCES... [LIBS ...] [DEFINITIONS ...]) — fakes, fixtures and
# mains that several suites list among their sources, compiled once: a suite that lists one of
# these files links this one compiled copy instead of compiling the file again. Its folder
# registers the fixture before the suites that use it; its sources must not depend on a suite's
# own definitions (DEFINITIONS gives the fixture its own).
function(quillmar_test_fixture name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  quillmar_test_compile(${name} "${ARG_QT}")
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  # Compiled as the programs that link it are, so that the programs' precompiled header fits.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE -fPIE)
  foreach(source ${ARG_SOURCES})
    get_filename_component(path "${source}" ABSOLUTE)
    set_property(GLOBAL PROPERTY "QUILLMAR_TEST_FIXTURE:${path}" ${name})
  endforeach()
endfunction()

# quillmar_test_entry(NAME [PROGRAM program] [LABEL label] [SHARDS n] [ARGS ...] [ENVIRONMENT ...])
# — a CTest entry that runs a GoogleTest program (NAME's own by default) with ARGS, with the
# build folder and ENVIRONMENT in its environment. With SHARDS n it is n entries, NAME_1of<n> …
# NAME_<n>of<n>, each running every n-th of the program's cases (GoogleTest's own sharding):
# a program whose cases wait on real programs for minutes then spreads over a parallel run
# instead of running on alone at its end.
function(quillmar_test_entry name)
  cmake_parse_arguments(ARG "" "PROGRAM;LABEL;SHARDS" "ARGS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_PROGRAM)
    set(ARG_PROGRAM ${name})
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  foreach(index RANGE 1 ${ARG_SHARDS})
    set(entry ${name})
    set(environment "QUILLMAR_BUILD_DIR=${PROJECT_BINARY_DIR}" ${ARG_ENVIRONMENT})
    if(QUILLMAR_SANITIZE)
      list(APPEND environment "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/leak-suppressions.txt")
    endif()
    if(ARG_SHARDS GREATER 1)
      set(entry ${name}_${index}of${ARG_SHARDS})
      math(EXPR shard "${index} - 1")
      list(APPEND environment GTEST_TOTAL_SHARDS=${ARG_SHARDS} GTEST_SHARD_INDEX=${shard})
    endif()
    add_test(NAME ${entry} COMMAND ${ARG_PROGRAM} --gtest_brief=1 ${ARG_ARGS})
    set_tests_properties(${entry} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 600 ENVIRONMENT "${environment}")
    # ctest starts the costliest tests first, but until it has timed a run in this build folder
    # it knows only this: the end-to-end suites, which wait on real programs for up to minutes,
    # go first, so that none of them starts late and runs on alone at the end.
    if(name MATCHES "_e2e_")
      set_tests_properties(${entry} PROPERTIES COST 100)
    endif()
  endforeach()
endfunction()

# Splits a suite's source list into its own sources and the registered fixtures (see
# quillmar_test_fixture) that stand for some of them.
function(quillmar_split_test_sources sources_var fixtures_var)
  set(sources "")
  set(fixtures "")
  foreach(source ${ARGN})
    get_filename_component(path "${source}" ABSOLUTE)
    get_property(fixture GLOBAL PROPERTY "QUILLMAR_TEST_FIXTURE:${path}")
    if(fixture)
      list(APPEND fixtures ${fixture})
    else()
      list(APPEND sources ${source})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES fixtures)
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${fixtures_var} ${fixtures} PARENT_SCOPE)
endfunction()

# quillmar_test(NAME [QT] LABEL label [SHARDS n] [ENVIRONMENT ...] SOURCES... LIBS ...) — one
# GoogleTest binary, registered as a single CTest entry (or SHARDS entries, see
# quillmar_test_entry) so ctest does not pay a process per case.
function(quillmar_test name)
  cmake_parse_arguments(ARG "QT" "LABEL;SHARDS" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  quillmar_split_test_sources(sources fixtures ${ARG_SOURCES})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${fixtures} ${ARG_LIBS} GTest::gtest_main)
  quillmar_test_compile(${name} "${ARG_QT}")
  quillmar_test_entry(${name} LABEL "${ARG_LABEL}" SHARDS "${ARG_SHARDS}" ENVIRONMENT ${ARG_ENVIRONMENT})
endfunction()

# quillmar_test_sources(PROGRAM SOURCES... [LIBS ...]) — a folder's suites joining a program that
# quillmar_test made, here or in another folder of the same label. Most of a small program's
# compile time goes to the test framework's and the standard library's templates, which one
# compile batch instantiates once for all its sources: the small suites of a folder share a
# program and its batches instead of each paying for them in a program of its own.
function(quillmar_test_sources program)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  quillmar_split_test_sources(sources fixtures ${ARG_SOURCES})
  target_sources(${program} PRIVATE ${sources})
  target_link_libraries(${program} PRIVATE ${fixtures} ${ARG_LIBS})
endfunction()


# quillmar_program_paths(TARGET DEFINITION=program...) — builds each program before TARGET and
# hands its path to TARGET's sources as DEFINITION, a string: how a suite or a bench finds the
# stand-in tools and helpers it runs.
function(quillmar_program_paths target)
  foreach(pair ${ARGN})
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 definition)
    list(GET parts 1 program)
    add_dependencies(${target} ${program})
    target_compile_definitions(${target} PRIVATE ${definition}="$<TARGET_FILE:${program}>")
  endforeach()
endfunction()

# quillmar_freestanding_program(NAME SOURCES...) — a small program for Linux on x86-64 linked
# without the C library (platform/tools/FreestandingStart.cpp gives it its start and the few
# system calls it makes): it starts in a fraction of a C program's time, whose library start-up
# alone probes the processor with CPUID instructions that each trap to a virtual machine's
# hypervisor. Elsewhere, and with sanitizers, it is an ordinary program of the same sources.
set(QUILLMAR_FREESTANDING_PROGRAMS OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$" AND NOT QUILLMAR_SANITIZE AND NOT QUILLMAR_FUZZ)
  set(QUILLMAR_FREESTANDING_PROGRAMS ON)
endif()
function(quillmar_freestanding_program name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror -fno-exceptions -fno-rtti ${QUILLMAR_GCC12_RELEASE_FLAGS})
  if(QUILLMAR_FREESTANDING_PROGRAMS)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/tools/FreestandingStart.cpp)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    # No loop may turn into a call of the very memcpy or memset being defined.
    target_compile_options(${name} PRIVATE
      -fno-pie -fno-stack-protector -fno-builtin -fno-tree-loop-distribute-patterns -fno-asynchronous-unwind-tables)
    target_link_options(${name} PRIVATE -nostdlib -nostartfiles -static -no-pie)
  endif()
endfunction()

# quillmar_app_code_order(TARGET) — the optimised builds lay out first, side by side, the app's
# functions that run while it starts and shows each page once (Quillmar/Shell/app-code-order.txt,
# written by scripts/app-code-order). The kernel maps a program's code in 64 KB windows around
# each page that runs: the few functions that run, spread among the many that never do, kept
# nearly all of the app's code resident. Only lld reads such a list (mold does not), so these
# programs link with it where it is installed and the linker is left to the build; elsewhere
# they link as before, in the order of their objects. A stale list costs memory, never
# behaviour: functions missing from it follow the listed ones.
function(quillmar_app_code_order target)
  if(NOT QUILLMAR_LINKER STREQUAL "auto")
    return()
  endif()
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" QUILLMAR_LINKER_HAS_lld)
  if(NOT QUILLMAR_LINKER_HAS_lld)
    return()
  endif()
  set(order ${PROJECT_SOURCE_DIR}/Quillmar/Shell/app-code-order.txt)
  target_link_options(${target} PRIVATE
    "$<$<CONFIG:Release,RelWithDebInfo>:-fuse-ld=lld;LINKER:--symbol-ordering-file=${order};LINKER:--no-warn-symbol-ordering>")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
endfunction()
