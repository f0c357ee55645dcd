# The carried emulator's sound: TONE, a DOS program of the test tree only, plays 440 Hz on
# the PC speaker and the AdLib through the real bridge and DOSBox 0.74 under PulseAudio and
# under PipeWire without its PulseAudio server, each of the test's own with a null sink
# whose monitor is recorded and measured (game/sound/sound_check.py); with no sound server
# the Hall must still dial. The real emulator and sound servers take about a minute and the
# sanitizer build's emulator is the same, so that build leaves it out, as it leaves out the
# picture test whose configuration printer (picture_conf) this test uses too.
if(NOT VHM_EMULATOR_DIR AND NOT VHM_SANITIZE AND NOT VHM_FUZZ)
  set(sound_dir ${CMAKE_CURRENT_BINARY_DIR}/sound)
  vhm_dos_program(tone ${CMAKE_CURRENT_SOURCE_DIR}/game/sound/tone.asm ${sound_dir}/TONE.COM)
  add_test(NAME emulator.sound
    COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/game/sound/sound_check.py
      ${CMAKE_BINARY_DIR}/payload/dosbox/dosbox ${sound_dir}/TONE.COM
      $<TARGET_FILE:picture_conf> ${CMAKE_BINARY_DIR}/payload/files
      ${CMAKE_BINARY_DIR}/sound-artifacts)
  # Sound is made in real time: a recording holds a gap wherever the emulator had no turn
  # on the processor when its next block was due. So the test runs alone, and ahead of the
  # rest of the machine (sound_check.py), as a desktop's sound runs ahead of other work.
  set_tests_properties(emulator.sound PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
endif()
# The measures and targets of the script itself, on made-up recordings.
add_test(NAME emulator.sound_measures
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/game/sound/sound_check_test.py)
