# The public web root certificates that downloads are checked against. They are carried
# inside the program, so the machine's own certificate store is never consulted.
set(VHM_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle of trusted root certificates")
if(NOT EXISTS "${VHM_CA_BUNDLE}")
  message(FATAL_ERROR "VHM_CA_BUNDLE: ${VHM_CA_BUNDLE} does not exist (Debian's ca-certificates package provides it)")
endif()
vhm_embed(vhm_assets vhm_ca_bundle "${VHM_CA_BUNDLE}")
