add_test(NAME window.real_window
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/main/window_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(window.real_window PROPERTIES TIMEOUT 180 RESOURCE_LOCK x_display)
# On an X server of its own, whose Xft.dpi it sets.
add_test(NAME window.scaled
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/main/window_scale_test.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(window.scaled PROPERTIES TIMEOUT 600)

# What the program, the carried bridge and the carried emulator need from the system when
# they start: glibc 2.34 or newer and nothing else, but the desktop's GL for the emulator
# (sanitized builds need their run-time library besides).
if(NOT VHM_SANITIZE AND NOT VHM_FUZZ)
  add_test(NAME linking.launcher
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/release/linking_check.py dynamic $<TARGET_FILE:VHMRelumen>)
  add_test(NAME linking.bridge
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/release/linking_check.py static $<TARGET_FILE:dosbox_bridge>)
  if(NOT VHM_EMULATOR_DIR)
    add_test(NAME linking.emulator
      COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/release/linking_check.py emulator ${CMAKE_BINARY_DIR}/payload/dosbox)
  endif()
endif()
