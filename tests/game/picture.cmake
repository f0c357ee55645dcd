# The game's picture in the carried emulator: TESTPIC, a DOS program of the test tree only,
# shown through the real bridge and DOSBox 0.74 with each Picture choice, in a window and in
# full screen, and measured in screenshots (game/picture/picture_check.py). The table takes
# minutes (about 3 on two idle cores, 6 on busy ones), so the sanitizer build, whose
# emulator is the same, leaves it out.
if(NOT VHM_EMULATOR_DIR AND NOT VHM_SANITIZE AND NOT VHM_FUZZ)
  set(picture_dir ${CMAKE_CURRENT_BINARY_DIR}/picture)
  vhm_dos_program(testpic ${CMAKE_CURRENT_SOURCE_DIR}/game/picture/testpic.asm
    ${picture_dir}/TESTPIC.COM)
  add_executable(picture_conf game/picture/picture_conf.cpp)
  target_link_libraries(picture_conf PRIVATE vhm_game)
  add_test(NAME emulator.picture
    COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/game/picture/picture_check.py
      ${CMAKE_BINARY_DIR}/payload/dosbox/dosbox ${picture_dir}/TESTPIC.COM
      $<TARGET_FILE:picture_conf> ${CMAKE_BINARY_DIR}/picture-artifacts)
  set_tests_properties(emulator.picture PROPERTIES TIMEOUT 1200)
endif()
# The measures and targets of the script itself, on made-up screenshots and figures.
add_test(NAME emulator.picture_measures
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/game/picture/picture_check_test.py)
