add_test(NAME window.idle_frames
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/main/idle_frames_check.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(window.idle_frames PROPERTIES TIMEOUT 180 RESOURCE_LOCK x_display)
