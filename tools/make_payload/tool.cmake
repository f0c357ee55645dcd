# make_payload: packs the dosbox/ and files/ trees into the payload archive (cmake/payload.cmake).
add_executable(make_payload ${CMAKE_CURRENT_LIST_DIR}/make_payload.cpp)
target_link_libraries(make_payload PRIVATE deps::zip)
