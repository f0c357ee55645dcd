# The libraries the program links, each behind one target of its own, so the rest of the
# build names what it needs and never how it is found:
#   deps::sdl2    SDL2 (video and events)
#   deps::imgui   Dear ImGui with its SDL2 and OpenGL 3 back ends
#   deps::curl    libcurl
#   deps::zip     libzip
#   deps::crypto  OpenSSL's libcrypto
#   deps::json    nlohmann-json
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SDL2 REQUIRED)
find_package(OpenGL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

function(vhm_dep name)
  add_library(deps_${name} INTERFACE)
  target_link_libraries(deps_${name} INTERFACE ${ARGN})
  add_library(deps::${name} ALIAS deps_${name})
endfunction()

vhm_dep(sdl2 SDL2::SDL2 ${CMAKE_DL_LIBS})
vhm_dep(imgui PkgConfig::IMGUI OpenGL::GL)
target_include_directories(deps_imgui INTERFACE /usr/include/imgui/backends)
vhm_dep(curl CURL::libcurl)
vhm_dep(zip PkgConfig::LIBZIP)
vhm_dep(crypto OpenSSL::Crypto)
vhm_dep(json nlohmann_json::nlohmann_json)
