# What the program carries inside its executable.
add_library(vhm_assets STATIC)
set_target_properties(vhm_assets PROPERTIES LINKER_LANGUAGE C)

# Fonts: Ubuntu Light and Medium from the npm package (scripts/setup), Hack from Debian.
if(NOT VHM_FONT_DIR)
  message(FATAL_ERROR "VHM_FONT_DIR is not set: run scripts/setup, or pass -DVHM_FONT_DIR=<folder with Ubuntu_300Light.ttf>")
endif()
vhm_embed(vhm_assets vhm_font_ubuntu_light "${VHM_FONT_DIR}/Ubuntu_300Light.ttf")
vhm_embed(vhm_assets vhm_font_ubuntu_bold "${VHM_FONT_DIR}/Ubuntu_500Medium.ttf")
vhm_embed(vhm_assets vhm_font_hack "/usr/share/fonts/truetype/hack/Hack-Regular.ttf")

# Pictures, made by tools/gen_art and committed.
vhm_embed(vhm_assets vhm_icon_rgba "${CMAKE_SOURCE_DIR}/assets/icon-64.rgba")
vhm_embed(vhm_assets vhm_icon_png "${CMAKE_SOURCE_DIR}/assets/icon-256.png")
vhm_embed(vhm_assets vhm_hall_frames "${CMAKE_SOURCE_DIR}/assets/hall-frames.bin")

foreach(part payload release_key ca_bundle known_files)
  if(EXISTS ${CMAKE_SOURCE_DIR}/cmake/${part}.cmake)
    include(${CMAKE_SOURCE_DIR}/cmake/${part}.cmake)
  endif()
endforeach()
