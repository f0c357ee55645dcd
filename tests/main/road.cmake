# The player's whole road in real windows: first start from a download folder, the game
# copy by drop and by argument, play in DOSBox, a Hall update, a launcher self-update,
# repair and removal (tests/road/road.py). It needs two builds of the launcher made with
# test build settings (a test release key, the stand-in game files' table, and a second
# version number); road.builds makes them beside this build and rebuilds only what changed.
add_test(NAME road.builds
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/road/build_variants.sh ${CMAKE_BINARY_DIR}/road ${CMAKE_SOURCE_DIR}
    ${VHM_FONT_DIR} ${CMAKE_BUILD_TYPE} ${VHM_SANITIZE})
set_tests_properties(road.builds PROPERTIES TIMEOUT 2700 FIXTURES_SETUP road_builds)

# Runs on an X server of its own; screenshots of every step go to road-artifacts/.
add_test(NAME road
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/road/road.py ${CMAKE_BINARY_DIR}/road ${CMAKE_SOURCE_DIR}
    ${CMAKE_BINARY_DIR}/road-artifacts)
set_tests_properties(road PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED road_builds)

# The road again with the keyboard only, on a 1280 by 800 screen (tests/road/keys_road.py);
# once, as the launcher's own code is the same with or without the sanitizers.
if(NOT VHM_SANITIZE)
  add_test(NAME road.keys
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/road/keys_road.py ${CMAKE_BINARY_DIR}/road ${CMAKE_SOURCE_DIR}
      ${CMAKE_BINARY_DIR}/road-keys-artifacts)
  set_tests_properties(road.keys PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED road_builds)
endif()
