# The window tests: the real program under Xvfb with a D-Bus session and a runtime folder of its
# own (own_session.sh), driven by WebKitGTK's WebDriver server. Each test is its own ctest entry
# with its own X server, so they run in parallel. Every *_test.py beside this file is a suite:
# window_test.py tries the shell, front_end_test.py a person's path through the front end on a
# fixture project.
set(python /usr/bin/python3)  # Debian's, which has python3-selenium
file(GLOB suite_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.py)
foreach(suite_script IN LISTS suite_scripts)
  get_filename_component(suite ${suite_script} NAME_WE)
  string(REGEX REPLACE "_test$" "" suite ${suite})
  execute_process(COMMAND ${python} ${suite_script} --list
                  OUTPUT_VARIABLE suite_cases OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "cannot list the ${suite} tests (is python3-selenium installed?)")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${suite_script})
  string(REPLACE "\n" ";" suite_cases "${suite_cases}")
  foreach(case IN LISTS suite_cases)
    add_test(NAME ${suite}.${case}
             COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/own_session.sh ${python} ${suite_script} ${case})
    set_tests_properties(${suite}.${case} PROPERTIES
      TIMEOUT 180
      ENVIRONMENT "CORVALEN_PROGRAM=$<TARGET_FILE:corvalen>")
  endforeach()
endforeach()
