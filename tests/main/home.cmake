# The hand-off tests start the real program.
add_dependencies(main_tests VHMRelumen)
