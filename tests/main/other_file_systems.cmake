# The tests of data folders on other file systems mount real disks and start the launcher's
# state on each: they run once, in the plain build, not again under the sanitizers.
if(VHM_SANITIZE)
  target_compile_definitions(main_tests PRIVATE VHM_SANITIZED)
endif()
