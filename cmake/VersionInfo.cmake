# quorvel_version_info(<target>
#   [FILE_VERSION <a.b.c.d>] [PRODUCT_VERSION <a.b.c.d>]
#   [TRANSLATIONS <language> <code page> ...]
#   [STRINGS <table> <key> <value> ...])
#
# Embeds a version block in the target's file, in the section ".quorvel_version", where
# platform/version_resource.h reads it back. FILE_VERSION (and PRODUCT_VERSION, which
# defaults to it) give the fixed version numbers, up to four numbers of 16 bits each;
# TRANSLATIONS the (language, code page) pairs of the translation list, in order;
# STRINGS the texts of the string tables, each table named by language and code page in
# eight hexadecimal digits ("040904b0"). For example:
#
#   quorvel_version_info(QuorvelService FILE_VERSION 1.0.0.0 TRANSLATIONS 0x0409 0x04B0
#     STRINGS 040904b0 FileDescription "KVX Quorvel service program")

# The little-endian bytes of 32-bit numbers, as C initialisers.
function(_quorvel_version_numbers out)
  set(bytes "")
  foreach(value IN LISTS ARGN)
    foreach(shift 0 8 16 24)
      math(EXPR byte "(${value} >> ${shift}) & 255" OUTPUT_FORMAT HEXADECIMAL)
      string(APPEND bytes "${byte},")
    endforeach()
  endforeach()
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

# The bytes of a text, as C initialisers, and their number.
function(_quorvel_version_text out length text)
  string(HEX "${text}" hex)
  string(LENGTH "${hex}" digits)
  math(EXPR count "${digits} / 2")
  string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
  set(${length} ${count} PARENT_SCOPE)
endfunction()

# A version "a.b.c.d" as its two 32-bit halves, missing numbers 0.
function(_quorvel_version_halves out version)
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "quorvel_version_info: \"${version}\" is no version a.b.c.d")
  endif()
  string(REPLACE "." ";" numbers "${version}")
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  foreach(number IN LISTS numbers)
    if(number GREATER 65535)
      message(FATAL_ERROR "quorvel_version_info: ${number} of \"${version}\" exceeds 65535")
    endif()
  endforeach()
  list(GET numbers 0 a)
  list(GET numbers 1 b)
  list(GET numbers 2 c)
  list(GET numbers 3 d)
  math(EXPR high "(${a} << 16) | ${b}")
  math(EXPR low "(${c} << 16) | ${d}")
  set(${out} ${high} ${low} PARENT_SCOPE)
endfunction()

# Fails unless the list in variable list_name comes in groups of n.
function(_quorvel_version_groups list_name n message)
  list(LENGTH ${list_name} count)
  math(EXPR odd "${count} % ${n}")
  if(odd)
    message(FATAL_ERROR "quorvel_version_info: ${message}")
  endif()
endfunction()

# Appends one entry to the block being built in the caller's "body" and "size":
# the lengths of path and value, the path, the value.
function(_quorvel_version_entry path value_bytes value_length)
  _quorvel_version_text(path_bytes path_length "${path}")
  _quorvel_version_numbers(head ${path_length} ${value_length})
  math(EXPR grown "${size} + 8 + ${path_length} + ${value_length}")
  set(body "${body}${head}${path_bytes}${value_bytes}" PARENT_SCOPE)
  set(size ${grown} PARENT_SCOPE)
endfunction()

function(quorvel_version_info target)
  cmake_parse_arguments(A "" "FILE_VERSION;PRODUCT_VERSION" "TRANSLATIONS;STRINGS" ${ARGN})
  get_target_property(attached ${target} QUORVEL_VERSION_BLOCK)
  if(attached)
    message(FATAL_ERROR "quorvel_version_info: ${target} has a version block already")
  endif()
  set(body "")
  set(size 8)

  if(DEFINED A_FILE_VERSION)
    if(NOT DEFINED A_PRODUCT_VERSION)
      set(A_PRODUCT_VERSION ${A_FILE_VERSION})
    endif()
    _quorvel_version_halves(file_halves ${A_FILE_VERSION})
    _quorvel_version_halves(product_halves ${A_PRODUCT_VERSION})
    # VS_FIXEDFILEINFO: signature, structure version, the versions, then flags mask,
    # flags, OS, type, subtype and date, all 0.
    _quorvel_version_numbers(fixed 0xFEEF04BD 0x00010000 ${file_halves} ${product_halves}
                             0 0 0 0 0 0 0)
    _quorvel_version_entry("\\" "${fixed}" 52)
  endif()

  _quorvel_version_groups(A_TRANSLATIONS 2 "TRANSLATIONS takes pairs of language and code page")
  if(A_TRANSLATIONS)
    set(pairs "")
    set(length 0)
    set(rest ${A_TRANSLATIONS})
    list(LENGTH rest left)
    while(left GREATER 0)
      list(POP_FRONT rest language code_page)
      math(EXPR pair "(${language} & 0xFFFF) | ((${code_page} & 0xFFFF) << 16)")
      _quorvel_version_numbers(bytes ${pair})
      string(APPEND pairs "${bytes}")
      math(EXPR length "${length} + 4")
      list(LENGTH rest left)
    endwhile()
    _quorvel_version_entry("\\VarFileInfo\\Translation" "${pairs}" ${length})
  endif()

  _quorvel_version_groups(A_STRINGS 3 "STRINGS takes triples of table, key and value")
  set(rest ${A_STRINGS})
  list(LENGTH rest left)
  while(left GREATER 0)
    list(POP_FRONT rest table key value)
    _quorvel_version_text(bytes length "${value}")
    math(EXPR length "${length} + 1")  # the ending NUL
    _quorvel_version_entry("\\StringFileInfo\\${table}\\${key}" "${bytes}0x00," ${length})
    list(LENGTH rest left)
  endwhile()

  _quorvel_version_numbers(size_bytes ${size})
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.cpp")
  file(CONFIGURE OUTPUT "${source}" @ONLY CONTENT
"// The version block of ${target}, made by quorvel_version_info().
__attribute__((section(\".quorvel_version\"), used))
static const unsigned char quorvelVersionBlock[] = {
0x51,0x56,0x45,0x52,${size_bytes}
${body}
};
")
  target_sources(${target} PRIVATE "${source}")
  set_target_properties(${target} PROPERTIES QUORVEL_VERSION_BLOCK ON)
endfunction()
