# The pixel art is drawn by a script and its output committed under assets/. Remake it
# after changing the script with: cmake --build build --target gen_art
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_target(gen_art
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/gen_art.py --out ${CMAKE_SOURCE_DIR}/assets
  COMMENT "Drawing the icon and the Hall picture into assets/"
  VERBATIM)
