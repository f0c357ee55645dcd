# The launcher on the desktops players have, in Debian's own compositors nested in an X
# server of the test's own (sway, weston, GNOME's mutter, KDE's kwin) and weston headless:
# the fixed size that sway floats, one close mark where the desktop draws the title bar,
# and the border that moves the window where nothing else decorates it. Many compositors
# and launchers one after another: it runs once, in the plain build, not again under the
# sanitizers.
if(NOT VHM_SANITIZE)
  add_test(NAME window.desktops
    COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/main/desktops_test.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(window.desktops PROPERTIES TIMEOUT 1200)
endif()
