# The executable on a clean Debian 13 root that has only the GL driver and the X11 and
# Wayland client libraries, as a player's desktop: portable.root makes the root once into
# the cache folder (a few minutes and about 480 MB the first time, then nothing), and
# portable runs the road's launcher builds inside it. Both skip, saying why, where a root
# cannot be made or entered (no root rights, no mount namespace, no debootstrap, no archive).
add_test(NAME portable.root COMMAND bash ${CMAKE_SOURCE_DIR}/tests/portable/make_root.sh)
set_tests_properties(portable.root PROPERTIES TIMEOUT 1800 FIXTURES_SETUP portable_root SKIP_RETURN_CODE 77)

# Screenshots of every step go to portable-artifacts/.
add_test(NAME portable
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/portable/portable.py ${CMAKE_BINARY_DIR}/road ${CMAKE_SOURCE_DIR}
    ${CMAKE_BINARY_DIR}/portable-artifacts ${VHM_SANITIZE})
set_tests_properties(portable PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED "road_builds;portable_root"
  SKIP_RETURN_CODE 77)
