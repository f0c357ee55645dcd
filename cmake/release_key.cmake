# The public key that every manifest from the update server must verify against.
# VHM_RELEASE_KEY names its three-line text: "# comment", "n=<512 lowercase hex>", "e=3".
if(NOT EXISTS "${VHM_RELEASE_KEY}")
  message(FATAL_ERROR "VHM_RELEASE_KEY: ${VHM_RELEASE_KEY} does not exist")
endif()
file(STRINGS "${VHM_RELEASE_KEY}" vhm_release_key_lines)
list(LENGTH vhm_release_key_lines vhm_release_key_count)
set(vhm_release_key_modulus "")
if(vhm_release_key_count EQUAL 3)
  list(GET vhm_release_key_lines 1 vhm_release_key_modulus)
endif()
string(LENGTH "${vhm_release_key_modulus}" vhm_release_key_modulus_length)
if(NOT vhm_release_key_lines MATCHES "^# [^;]*;n=[0-9a-f]+;e=3$"
   OR NOT vhm_release_key_modulus_length EQUAL 514)
  message(FATAL_ERROR "VHM_RELEASE_KEY: ${VHM_RELEASE_KEY} is not a release key text (tools/release/vhm-release keygen makes one)")
endif()
vhm_embed(vhm_assets vhm_release_key "${VHM_RELEASE_KEY}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VHM_RELEASE_KEY}")
