# Runs the road's launcher build (road.builds), whose table knows the road's stand-in copy.
add_test(NAME window.idle_frames
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/main/idle_frames_check.py ${CMAKE_BINARY_DIR}/road
    ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/idle-frames-artifacts)
set_tests_properties(window.idle_frames PROPERTIES TIMEOUT 180 RESOURCE_LOCK x_display
  FIXTURES_REQUIRED road_builds)
