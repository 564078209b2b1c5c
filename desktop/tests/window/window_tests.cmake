# The window tests: the real program under Xvfb with a D-Bus session, driven by WebKitGTK's
# WebDriver server. Each test is its own ctest entry with its own X server, so they run in
# parallel.
set(python /usr/bin/python3)  # Debian's, which has python3-selenium
set(window_test_script ${CMAKE_CURRENT_LIST_DIR}/window_test.py)
execute_process(COMMAND ${python} ${window_test_script} --list
                OUTPUT_VARIABLE window_cases OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "cannot list the window tests (is python3-selenium installed?)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${window_test_script})
string(REPLACE "\n" ";" window_cases "${window_cases}")
foreach(case IN LISTS window_cases)
  add_test(NAME window.${case}
           COMMAND dbus-run-session -- ${python} ${window_test_script} ${case})
  set_tests_properties(window.${case} PROPERTIES
    TIMEOUT 180
    ENVIRONMENT "CORVALEN_PROGRAM=$<TARGET_FILE:corvalen>")
endforeach()
