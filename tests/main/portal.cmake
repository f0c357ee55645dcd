# The stand-in desktop portal the chooser tests talk to over a private session bus. Only
# this test program links libdbus; the launcher opens it at run time.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TEST_DBUS REQUIRED IMPORTED_TARGET dbus-1)
add_executable(fake_portal ${CMAKE_CURRENT_SOURCE_DIR}/main/fake_portal.cpp)
target_link_libraries(fake_portal PRIVATE PkgConfig::TEST_DBUS)
add_dependencies(main_tests fake_portal)
target_compile_definitions(main_tests PRIVATE FAKE_PORTAL="$<TARGET_FILE:fake_portal>")
# The same choosers against the desktop's own portal and its GTK back end, in an X server
# and on a session bus of its own; skipped where those are not installed.
add_test(NAME window.real_portal
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/main/real_portal_check.py $<TARGET_FILE:VHMRelumen>
    ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/real-portal-artifacts)
set_tests_properties(window.real_portal PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
