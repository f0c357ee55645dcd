# The carried emulator's window on the desktop (game/emulator_window/emulator_window_test.py):
# PLAY through the real bridge and DOSBox 0.74 on an X server of the test's own and in
# Debian's sway nested in it, as an unprivileged user, the Hall dialling a game server on
# 127.0.0.1. Compositors and emulator starts one after another take a minute or two, and the
# sanitizer build's emulator is the same, so it runs once, in the plain build.
if(NOT VHM_EMULATOR_DIR AND NOT VHM_SANITIZE AND NOT VHM_FUZZ)
  add_test(NAME emulator.window
    COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/game/emulator_window/emulator_window_test.py
      ${CMAKE_BINARY_DIR}/payload $<TARGET_FILE:picture_conf> ${CMAKE_BINARY_DIR}/emulator-window-artifacts)
  set_tests_properties(emulator.window PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77)
endif()
# How that test reads the emulator's Wayland requests, on request logs of its own.
add_test(NAME emulator.window_requests
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/game/emulator_window/requests_check_test.py)
