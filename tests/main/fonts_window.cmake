add_test(NAME window.any_script
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/main/fonts_window_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(window.any_script PROPERTIES TIMEOUT 180 RESOURCE_LOCK x_display)
