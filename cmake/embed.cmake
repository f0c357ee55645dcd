# vhm_embed(<target> <symbol> <file>): puts the bytes of <file> into <target> as one
# read-only block. The program reaches it through the symbols <symbol>_start and
# <symbol>_end (declared by src/platform/embedded.hpp's VHM_EMBEDDED macro).
function(vhm_embed target symbol file)
  set(asm "${CMAKE_BINARY_DIR}/generated/embed_${symbol}.S")
  file(WRITE "${asm}.in"
".section .rodata.${symbol},\"a\",@progbits
.balign 16
.global ${symbol}_start
.global ${symbol}_end
${symbol}_start:
.incbin \"${file}\"
${symbol}_end:
.byte 0
.section .note.GNU-stack,\"\",@progbits
")
  configure_file("${asm}.in" "${asm}" COPYONLY)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${asm}")
endfunction()
