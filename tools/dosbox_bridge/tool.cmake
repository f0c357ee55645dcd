# dosbox_bridge: carried as dosbox/dosbox when VHM_EMULATOR_DIR is empty (cmake/payload.cmake).
# Stripped, since every copy of the launcher carries it.
add_executable(dosbox_bridge
  ${CMAKE_CURRENT_LIST_DIR}/dosbox_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/translate.cpp)
target_link_options(dosbox_bridge PRIVATE -s)
