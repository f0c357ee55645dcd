# The stand-in desktop portal the chooser tests talk to over a private session bus. Only
# this test program links libdbus; the launcher opens it at run time.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TEST_DBUS REQUIRED IMPORTED_TARGET dbus-1)
add_executable(fake_portal ${CMAKE_CURRENT_SOURCE_DIR}/main/fake_portal.cpp)
target_link_libraries(fake_portal PRIVATE PkgConfig::TEST_DBUS)
add_dependencies(main_tests fake_portal)
target_compile_definitions(main_tests PRIVATE FAKE_PORTAL="$<TARGET_FILE:fake_portal>")
