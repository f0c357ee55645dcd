# The emulator bridge's tests run the bridge that the build places in the payload.
target_compile_definitions(game_tests PRIVATE VHM_DOSBOX_BRIDGE="$<TARGET_FILE:dosbox_bridge>")
add_dependencies(game_tests dosbox_bridge)
# The payload tool's own test packs small trees with it.
target_compile_definitions(game_tests PRIVATE VHM_MAKE_PAYLOAD="$<TARGET_FILE:make_payload>")
add_dependencies(game_tests make_payload)
# The stand-ins for DOSBox Staging and flatpak that the bridge's tests put on its path.
target_compile_definitions(game_tests PRIVATE VHM_BRIDGE_FAKES="${CMAKE_CURRENT_LIST_DIR}/fakes")
