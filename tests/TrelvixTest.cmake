# trelvix_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [GUI])
# Every test is a GoogleTest program with its own main (tests/support/TestMain.cpp)
# that creates a QApplication; GUI tests run under the offscreen-less Xvfb display
# that the test command provides.
function(trelvix_add_test)
  cmake_parse_arguments(T "GUI" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
  trelvix_support_headers(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tv_testsupport GTest::gtest Qt6::Widgets Qt6::Test)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 300
    ENVIRONMENT "QT_LOGGING_RULES=*.debug=false")
endfunction()
