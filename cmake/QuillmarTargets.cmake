# Compile options shared by every target of our own code.
add_library(quillmar_options INTERFACE)
target_compile_options(quillmar_options INTERFACE -Wall -Wextra -Werror)
target_include_directories(quillmar_options INTERFACE ${PROJECT_SOURCE_DIR})
if(QUILLMAR_SANITIZE)
  target_compile_options(quillmar_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quillmar_options INTERFACE -fsanitize=address,undefined)
endif()

# quillmar_library(NAME SOURCES... [LIBS ...]) — a static library of our code.
function(quillmar_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC quillmar_options ${ARG_LIBS})
endfunction()

# quillmar_test(NAME LABEL label SOURCES... LIBS ...) — one GoogleTest binary,
# registered as a single CTest entry so ctest does not pay a process per case.
function(quillmar_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quillmar_test_support ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 600
    ENVIRONMENT "QUILLMAR_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()
