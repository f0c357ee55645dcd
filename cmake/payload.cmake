# The payload: the emulator under dosbox/ and the Hall files under files/, packed by
# tools/make_payload into one zip, built into vhm_assets as the block vhm_payload, with
# PAYLOAD_ID (the first 12 hex digits of the zip's MD5) in generated/payload_id.hpp.
find_program(VHM_NASM nasm REQUIRED)

set(payload_dir ${CMAKE_BINARY_DIR}/payload)
set(payload_zip ${payload_dir}/payload.zip)
set(payload_id_header ${CMAKE_BINARY_DIR}/generated/payload_id.hpp)

# files/: the Hall stand-ins, assembled from tools/hall.
set(hall_outputs)
foreach(pair "vhm.asm=VHM.COM" "vedorida.asm=VEDORIDA.COM" "hall_dax.asm=HALL.DAX")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 name)
  set(source ${CMAKE_SOURCE_DIR}/tools/hall/${source})
  add_custom_command(OUTPUT ${payload_dir}/files/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${payload_dir}/files
    COMMAND ${VHM_NASM} -f bin -I ${CMAKE_SOURCE_DIR}/tools/hall/ -o ${payload_dir}/files/${name} ${source}
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/tools/hall/common.inc
    COMMENT "Assembling ${name}")
  list(APPEND hall_outputs ${payload_dir}/files/${name})
endforeach()

# dosbox/: a DOSBox Staging build as it is, or the project's emulator bridge beside the
# DOSBox 0.74 that scripts/deps puts together (VHM_CARRIED_EMULATOR, from .deps.cmake).
if(VHM_EMULATOR_DIR)
  if(NOT IS_DIRECTORY "${VHM_EMULATOR_DIR}" OR NOT EXISTS "${VHM_EMULATOR_DIR}/dosbox")
    message(FATAL_ERROR "VHM_EMULATOR_DIR must name a folder holding the emulator's dosbox executable")
  endif()
  set(dosbox_dir ${VHM_EMULATOR_DIR})
  file(GLOB_RECURSE dosbox_inputs CONFIGURE_DEPENDS ${VHM_EMULATOR_DIR}/*)
else()
  if(NOT EXISTS "${VHM_CARRIED_EMULATOR}/dosbox-0.74")
    message(FATAL_ERROR "No carried emulator in '${VHM_CARRIED_EMULATOR}': run scripts/setup (it builds DOSBox once)")
  endif()
  set(dosbox_dir ${payload_dir}/dosbox)
  file(GLOB_RECURSE carried_inputs CONFIGURE_DEPENDS ${VHM_CARRIED_EMULATOR}/*)
  add_custom_command(OUTPUT ${dosbox_dir}/dosbox
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dosbox_dir}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${VHM_CARRIED_EMULATOR} ${dosbox_dir}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${dosbox_dir}/.complete
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:dosbox_bridge> ${dosbox_dir}/dosbox
    DEPENDS dosbox_bridge $<TARGET_FILE:dosbox_bridge> ${carried_inputs}
    COMMENT "Placing the carried DOSBox and the emulator bridge under dosbox/")
  set(dosbox_inputs ${dosbox_dir}/dosbox)
endif()

add_custom_command(OUTPUT ${payload_zip}
  COMMAND make_payload ${payload_zip} ${dosbox_dir} ${payload_dir}/files
  DEPENDS make_payload ${hall_outputs} ${dosbox_inputs}
  COMMENT "Packing the payload")

add_custom_command(OUTPUT ${payload_id_header}
  COMMAND ${CMAKE_COMMAND} -DZIP=${payload_zip} -DOUT=${payload_id_header}
    -P ${CMAKE_SOURCE_DIR}/cmake/payload_id.cmake
  DEPENDS ${payload_zip} ${CMAKE_SOURCE_DIR}/cmake/payload_id.cmake
  COMMENT "Working out the payload id")

vhm_embed(vhm_assets vhm_payload ${payload_zip})
# Listing the zip and the header as sources makes vhm_assets run their rules, and so
# everything that links it waits for them.
target_sources(vhm_assets PRIVATE ${payload_zip} ${payload_id_header})
