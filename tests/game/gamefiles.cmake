# The VHM_KNOWN_FILES build setting: a program built with the header that
# cmake/known_files.cmake writes from a text file carries that table.
set(override_dir "${CMAKE_CURRENT_BINARY_DIR}/known_files_override")
vhm_known_files_header("${CMAKE_CURRENT_SOURCE_DIR}/game/known_files_override.txt" "${override_dir}")
add_executable(known_files_override_tests
  game/known_files_override.cpp
  ${CMAKE_SOURCE_DIR}/src/game/known_files.cpp
  ${CMAKE_SOURCE_DIR}/src/core/data_dir.cpp
  ${CMAKE_SOURCE_DIR}/src/core/digest.cpp
  ${CMAKE_SOURCE_DIR}/src/core/text.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/os.cpp)
# The override folder comes first, ahead of the build's own generated header.
target_include_directories(known_files_override_tests BEFORE PRIVATE "${override_dir}" ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(known_files_override_tests PRIVATE deps::crypto GTest::gtest_main)
gtest_discover_tests(known_files_override_tests DISCOVERY_MODE PRE_TEST)
