# The hand-off tests start the real program.
add_dependencies(main_tests VHMRelumen)
# The whole life of a data folder plays through the emulator bridge.
add_dependencies(main_tests dosbox_bridge)
target_compile_definitions(main_tests PRIVATE VHM_DOSBOX_BRIDGE="$<TARGET_FILE:dosbox_bridge>")
