# dosbox_bridge: carried as dosbox/dosbox, beside the carried DOSBox 0.74 (cmake/payload.cmake).
# Linked fully statically, so it runs wherever the payload is unpacked, and stripped, since
# every copy of the launcher carries it.
add_executable(dosbox_bridge
  ${CMAKE_CURRENT_LIST_DIR}/dosbox_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/child.cpp
  ${CMAKE_CURRENT_LIST_DIR}/staging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/translate.cpp)
target_link_libraries(dosbox_bridge PRIVATE vhm_core)
# A static glibc has every function the compiler run-time asks for: the options that make
# the launcher take them from src/platform/glibc_floor.c would define them twice here.
get_target_property(bridge_link_options dosbox_bridge LINK_OPTIONS)
list(FILTER bridge_link_options EXCLUDE REGEX "--undefined=")
set_target_properties(dosbox_bridge PROPERTIES LINK_OPTIONS "${bridge_link_options}")
if(NOT VHM_SANITIZE AND NOT VHM_FUZZ)
  target_link_options(dosbox_bridge PRIVATE -static)
endif()
target_link_options(dosbox_bridge PRIVATE -s)
