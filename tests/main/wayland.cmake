# The launcher on a real Wayland compositor: weston inside an X server of the test's own at
# scales 1 and 2, and weston's headless back end, which offers no seat. Several compositors
# and launchers one after another: it runs once, in the plain build, not again under the
# sanitizers.
if(NOT VHM_SANITIZE)
  add_test(NAME window.wayland
    COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/main/wayland_window_test.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(window.wayland PROPERTIES TIMEOUT 900)
endif()
