# The table of known game files. A release build carries the table of game release 2.22
# written in src/game/known_files.cpp. No file made by hand can match those digests, so a
# test build may name a text file in VHM_KNOWN_FILES whose lines "NAME md5 [md5...]"
# replace that table in that build only. Blank lines and lines starting with "#" are
# skipped.

# Writes <output_dir>/known_files_table.hpp from the text file <input>, or an empty
# header when <input> is empty. The file is rewritten only when its text changes, so an
# unchanged table rebuilds nothing.
function(vhm_known_files_header input output_dir)
  set(header "// Made by cmake/known_files.cmake.\n#pragma once\n")
  if(NOT input STREQUAL "")
    if(NOT EXISTS "${input}")
      message(FATAL_ERROR "VHM_KNOWN_FILES: no such file: ${input}")
    endif()
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")
    file(STRINGS "${input}" lines)
    set(rows "")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(line STREQUAL "" OR line MATCHES "^#")
        continue()
      endif()
      string(REGEX MATCHALL "[^ \t]+" words "${line}")
      list(POP_FRONT words name)
      if(NOT name MATCHES "^[A-Z0-9_.-]+$")
        message(FATAL_ERROR "VHM_KNOWN_FILES: not an upper-case DOS file name: ${name}")
      endif()
      if(NOT words)
        message(FATAL_ERROR "VHM_KNOWN_FILES: no digest for ${name}")
      endif()
      set(digests "")
      foreach(digest IN LISTS words)
        if(NOT digest MATCHES "^[0-9a-f]+$")
          message(FATAL_ERROR "VHM_KNOWN_FILES: not a lower-case MD5 digest: ${digest}")
        endif()
        string(LENGTH "${digest}" length)
        if(NOT length EQUAL 32)
          message(FATAL_ERROR "VHM_KNOWN_FILES: not a lower-case MD5 digest: ${digest}")
        endif()
        list(APPEND digests "\"${digest}\"")
      endforeach()
      list(JOIN digests ", " digests)
      string(APPEND rows " \\\n    {\"${name}\", {${digests}}},")
    endforeach()
    if(rows STREQUAL "")
      message(FATAL_ERROR "VHM_KNOWN_FILES: ${input} names no file")
    endif()
    string(APPEND header "// The table of ${input}, in place of the built-in one.\n#define VHM_KNOWN_FILES_ROWS${rows}\n")
  endif()
  file(CONFIGURE OUTPUT "${output_dir}/known_files_table.hpp" CONTENT "${header}" @ONLY)
endfunction()

vhm_known_files_header("${VHM_KNOWN_FILES}" "${CMAKE_BINARY_DIR}/generated")
