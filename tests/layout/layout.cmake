# The include rules of the layers, on the sources and on a fixture tree that breaks them
# three ways (up, across between game and update, from look into game) and keeps them twice.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME layout.include_rules
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/layout/include_rules.py ${CMAKE_SOURCE_DIR}/src)
add_test(NAME layout.include_rules_names_each_breach
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/layout/include_rules_test.py)
