# The release tool's own refusals (tests/update/*_test.cpp use it to publish releases).
add_test(NAME release_tool
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/update/release_tool_test.sh ${CMAKE_SOURCE_DIR}/tools/release/vhm-release)
set_tests_properties(release_tool PROPERTIES TIMEOUT 120)
