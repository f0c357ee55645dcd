# The committed pictures are exactly what the generator draws, and the menu icon is a
# 256 by 256 8-bit RGBA PNG to an independent reader.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME art_matches_generator
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/gen_art/gen_art.py --check ${CMAKE_SOURCE_DIR}/assets)
set_tests_properties(art_matches_generator PROPERTIES TIMEOUT 120)

add_test(NAME art_icon_png_is_256_rgba
  COMMAND identify -format "%w %h %z %[png:IHDR.color-type-orig]" ${CMAKE_SOURCE_DIR}/assets/icon-256.png)
set_tests_properties(art_icon_png_is_256_rgba PROPERTIES TIMEOUT 30
  PASS_REGULAR_EXPRESSION "256 256 8 6")
