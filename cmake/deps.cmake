# The libraries the program links, each behind one target of its own, so the rest of the
# build names what it needs and never how it is found:
#   deps::sdl2    SDL2 (video and events)
#   deps::imgui   Dear ImGui with its SDL2 and OpenGL 3 back ends
#   deps::curl    libcurl
#   deps::zip     libzip
#   deps::crypto  OpenSSL's libcrypto
#   deps::json    nlohmann-json
#
# Every program of the build links them statically, as the release does: what a player
# downloads needs nothing from the system but glibc at link time. SDL2, libcurl and libzip
# are built from Debian's source packages by scripts/deps (Debian's own builds link
# features the launcher does not use, each pulling in a shared library); Dear ImGui is
# compiled here from its source package; OpenSSL and zlib are Debian's static archives.
# Whatever a desktop provides in its own version (GL, EGL, X11, Wayland, libdecor, D-Bus)
# is loaded at run time by SDL and the OpenGL back end, never linked.
set(VHM_DEPS_FILE "${CMAKE_SOURCE_DIR}/.deps.cmake" CACHE FILEPATH
  "Where scripts/deps wrote the locations of the libraries it built")
if(NOT EXISTS "${VHM_DEPS_FILE}")
  message(FATAL_ERROR "${VHM_DEPS_FILE} does not exist: run scripts/setup (it builds the pinned libraries once)")
endif()
include("${VHM_DEPS_FILE}")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VHM_DEPS_FILE}")

# The static archives are looked up again at every configure, so a build folder that once
# found the shared libraries does not keep them in its cache.
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS ON)
foreach(variable OPENSSL_CRYPTO_LIBRARY OPENSSL_SSL_LIBRARY ZLIB_LIBRARY_RELEASE ZLIB_LIBRARY_DEBUG)
  unset(${variable} CACHE)
endforeach()
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
# Found again at every configure: scripts/deps moves to a new folder when a version or an
# option changes.
foreach(package SDL2 CURL libzip)
  unset(${package}_DIR CACHE)
endforeach()
find_package(SDL2 REQUIRED CONFIG NO_DEFAULT_PATH PATHS ${VHM_DEPS_PREFIXES})
find_package(CURL REQUIRED CONFIG NO_DEFAULT_PATH PATHS ${VHM_DEPS_PREFIXES})
find_package(libzip REQUIRED CONFIG NO_DEFAULT_PATH PATHS ${VHM_DEPS_PREFIXES})
find_package(nlohmann_json REQUIRED)

# libstdc++ and libgcc go into every program: a copy of them shipped as files would stand
# ahead of the system's and break its GL driver, and the system's may be older than ours.
add_link_options($<$<LINK_LANGUAGE:CXX>:-static-libstdc++> -static-libgcc)
# Their references to glibc functions newer than the oldest glibc the program supports are
# answered by src/platform/glibc_floor.c: naming the symbols as undefined from the start
# makes the linker take that file out of the platform library before it reaches glibc.
add_link_options(-Wl,--undefined=_dl_find_object -Wl,--undefined=arc4random)

function(vhm_dep name)
  add_library(deps_${name} INTERFACE)
  target_link_libraries(deps_${name} INTERFACE ${ARGN})
  add_library(deps::${name} ALIAS deps_${name})
endfunction()

# Dear ImGui with its own stb copies and the OpenGL 3 back end's built-in loader, which
# opens the system's libGL.so.1 at run time.
add_library(vhm_imgui STATIC
  ${VHM_IMGUI_SOURCE}/imgui.cpp
  ${VHM_IMGUI_SOURCE}/imgui_draw.cpp
  ${VHM_IMGUI_SOURCE}/imgui_tables.cpp
  ${VHM_IMGUI_SOURCE}/imgui_widgets.cpp
  ${VHM_IMGUI_SOURCE}/misc/cpp/imgui_stdlib.cpp
  ${VHM_IMGUI_SOURCE}/backends/imgui_impl_sdl.cpp
  ${VHM_IMGUI_SOURCE}/backends/imgui_impl_opengl3.cpp)
target_include_directories(vhm_imgui SYSTEM PUBLIC ${VHM_IMGUI_SOURCE} ${VHM_IMGUI_SOURCE}/backends
  ${VHM_IMGUI_SOURCE}/misc/cpp)
target_compile_options(vhm_imgui PRIVATE -w)
if(VHM_SANITIZE)
  # The back end's loader fills its table of 54 functions through a 53-slot view of the
  # same union: inside the union's storage, but an out-of-bounds index to UBSan. The
  # toolkit is not ours to change; it stays under AddressSanitizer.
  target_compile_options(vhm_imgui PRIVATE -fno-sanitize=undefined)
endif()
target_link_libraries(vhm_imgui PUBLIC SDL2::SDL2-static ${CMAKE_DL_LIBS})

vhm_dep(sdl2 SDL2::SDL2-static)
vhm_dep(imgui vhm_imgui)
vhm_dep(curl CURL::libcurl)
vhm_dep(zip libzip::zip)
vhm_dep(crypto OpenSSL::Crypto)
vhm_dep(json nlohmann_json::nlohmann_json)
