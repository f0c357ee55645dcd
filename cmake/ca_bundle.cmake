# The public web root certificates that downloads are checked against. They are carried
# inside the program, so the machine's own certificate store is never consulted. By default
# they are the Mozilla set that Debian's ca-certificates package ships, as the package has
# them: not the machine's generated /etc/ssl/certs bundle, which also holds any authority
# added locally on the build machine.
set(VHM_CA_BUNDLE "" CACHE FILEPATH "PEM bundle of trusted root certificates (empty: Debian's ca-certificates set)")
if(VHM_CA_BUNDLE STREQUAL "")
  execute_process(COMMAND dpkg-query -L ca-certificates OUTPUT_VARIABLE package_files
    RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Debian's ca-certificates package is not installed (scripts/setup installs it)")
  endif()
  string(REPLACE "\n" ";" package_files "${package_files}")
  list(FILTER package_files INCLUDE REGEX "^/usr/share/ca-certificates/mozilla/[^/]+\\.crt$")
  list(SORT package_files)
  if(NOT package_files)
    message(FATAL_ERROR "Debian's ca-certificates package lists no certificates")
  endif()
  set(bundle "")
  foreach(certificate IN LISTS package_files)
    file(READ "${certificate}" text)
    string(APPEND bundle "${text}")
  endforeach()
  set(ca_bundle_file "${CMAKE_BINARY_DIR}/generated/ca-certificates.pem")
  file(CONFIGURE OUTPUT "${ca_bundle_file}" CONTENT "${bundle}" @ONLY)
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${package_files})
elseif(EXISTS "${VHM_CA_BUNDLE}")
  set(ca_bundle_file "${VHM_CA_BUNDLE}")
else()
  message(FATAL_ERROR "VHM_CA_BUNDLE: ${VHM_CA_BUNDLE} does not exist")
endif()
vhm_embed(vhm_assets vhm_ca_bundle "${ca_bundle_file}")
