# Two launchers started on one data folder 0, 50 and 300 ms apart, ten tries each, in real
# windows on an X server of its own: one window, the other launcher ends having written
# nothing, and a covered window comes forward. Sixty launcher processes: it runs once, in
# the plain build, not again under the sanitizers.
if(NOT VHM_SANITIZE)
  add_test(NAME window.two_launchers
    COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/main/two_launchers_test.py $<TARGET_FILE:VHMRelumen>
      ${CMAKE_SOURCE_DIR})
  set_tests_properties(window.two_launchers PROPERTIES TIMEOUT 1200)
endif()
