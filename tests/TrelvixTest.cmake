# trelvix_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [GUI] [WAYLAND])
# Every test is a GoogleTest program with its own main (tests/support/TestMain.cpp)
# that creates a QApplication; GUI tests run under the offscreen-less Xvfb display
# that the test command provides. A WAYLAND test runs instead as the client of a
# headless weston that its main starts (see tests/support/Weston.h).
function(trelvix_add_test)
  cmake_parse_arguments(T "GUI;WAYLAND" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
  trelvix_support_headers(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tv_testsupport GTest::gtest Qt6::Widgets Qt6::Test)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(environment "QT_LOGGING_RULES=*.debug=false")
  if(T_WAYLAND)
    list(APPEND environment "TRELVIX_TEST_WAYLAND=1")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 300 ENVIRONMENT "${environment}")
endfunction()

# trelvix_add_wayland_run(name [FILTER gtest-filter])
# Runs the window test program name once more, as name_wayland, as the client of a
# headless weston of its own: the same clicks and checks on a Wayland compositor.
function(trelvix_add_wayland_run name)
  cmake_parse_arguments(W "" "FILTER" "" ${ARGN})
  set(args)
  if(W_FILTER)
    set(args --gtest_filter=${W_FILTER})
  endif()
  add_test(NAME ${name}_wayland COMMAND ${name} ${args})
  set_tests_properties(${name}_wayland PROPERTIES TIMEOUT 300
    ENVIRONMENT "QT_LOGGING_RULES=*.debug=false;TRELVIX_TEST_WAYLAND=1")
endfunction()
