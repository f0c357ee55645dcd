# The server check on names under a hosts file of the test's own, in a mount namespace of
# its own (game/server_check_names.cpp), for game_tests.
add_executable(server_check_names ${CMAKE_CURRENT_SOURCE_DIR}/game/server_check_names.cpp)
target_link_libraries(server_check_names PRIVATE vhm_game)
add_dependencies(game_tests server_check_names)
target_compile_definitions(game_tests PRIVATE
  SERVER_CHECK_NAMES="$<TARGET_FILE:server_check_names>")
