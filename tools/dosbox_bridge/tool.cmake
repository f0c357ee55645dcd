# dosbox_bridge: carried as dosbox/dosbox, beside the carried DOSBox 0.74 (cmake/payload.cmake).
# Linked fully statically, so it runs wherever the payload is unpacked, and stripped, since
# every copy of the launcher carries it.
add_executable(dosbox_bridge
  ${CMAKE_CURRENT_LIST_DIR}/dosbox_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/child.cpp
  ${CMAKE_CURRENT_LIST_DIR}/staging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/translate.cpp)
if(NOT VHM_SANITIZE AND NOT VHM_FUZZ)
  target_link_options(dosbox_bridge PRIVATE -static)
endif()
target_link_options(dosbox_bridge PRIVATE -s)
