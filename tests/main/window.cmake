add_test(NAME window.real_window
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/main/window_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(window.real_window PROPERTIES TIMEOUT 180 RESOURCE_LOCK x_display)
