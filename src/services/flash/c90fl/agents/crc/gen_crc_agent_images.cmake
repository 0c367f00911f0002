# Generates crc_agent_images.cpp from the CRC agents' sources (CMake script mode):
#   cmake -DSRC=<agents/crc> -DOUT=<file> -DWORK=<dir> [-DCOMPARE=<committed file>] -P gen_crc_agent_images.cmake
# Each image of images.manifest is assembled, checked for position independence and for its
# entry and breakpoint symbols, and written as instruction units; an image with a big-endian
# variant is assembled a second time, and the units that differ become its replacements.
# With COMPARE the output must equal that file.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../agent_images.cmake)
agent_generator_setup()

# Sets units (the image's hex digits, up to and with its breakpoint instruction) and bytes.
# The image ends at agent_breakpoint, its last instruction; what the assembler pads behind it
# must be zero.
function(crc_image name source tools unit_bits big_endian options)
  agent_assemble(${name} ${tools} ${SRC}/${source} --defsym BIG_ENDIAN=${big_endian} ${options})
  agent_symbol_value("${symbols}" agent_breakpoint breakpoint)
  if(breakpoint STREQUAL "")
    message(FATAL_ERROR "gen_crc_agent_images: ${name}: agent_breakpoint is missing")
  endif()
  math(EXPR size "${breakpoint} + ${unit_bits} / 8")
  math(EXPR digits "${size} * 2")
  string(SUBSTRING "${hex}" ${digits} -1 padding)
  string(SUBSTRING "${hex}" 0 ${digits} kept)
  if(NOT padding MATCHES "^0*$" OR size GREATER 4096)
    message(FATAL_ERROR "gen_crc_agent_images: ${name}: code behind agent_breakpoint or too big")
  endif()
  set(units "${kept}" PARENT_SCOPE)
  set(bytes ${size} PARENT_SCOPE)
endfunction()

# The replacements that turn the default units into the big-endian ones, as C++ initializers.
function(crc_patches name little big unit_digits out_var count_var)
  string(LENGTH "${little}" digits)
  string(LENGTH "${big}" big_digits)
  if(NOT digits EQUAL big_digits)
    message(FATAL_ERROR "gen_crc_agent_images: ${name}: the big-endian variant has another size")
  endif()
  set(patches "")
  set(count 0)
  math(EXPR stop "${digits} - 1")
  foreach(at RANGE 0 ${stop} ${unit_digits})
    string(SUBSTRING "${little}" ${at} ${unit_digits} old)
    string(SUBSTRING "${big}" ${at} ${unit_digits} new)
    if(NOT old STREQUAL new)
      math(EXPR index "${at} / ${unit_digits}")
      string(APPEND patches "    {${index}, 0x${new}},\n")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count EQUAL 0 OR count GREATER 4)
    message(FATAL_ERROR "gen_crc_agent_images: ${name}: ${count} units differ (must be 1 to 4)")
  endif()
  set(${out_var} "${patches}" PARENT_SCOPE)
  set(${count_var} ${count} PARENT_SCOPE)
endfunction()

set(tables "")
set(descriptors "")
agent_manifest_rows(${SRC}/images.manifest rows)
foreach(row IN LISTS rows)
  string(REPLACE "," ";" options "${row}")
  list(POP_FRONT options name source triplet unit_bits variant)
  string(MAKE_C_IDENTIFIER ${triplet} tools)
  agent_find_tools(${tools} ${triplet} as objcopy nm readelf)
  math(EXPR unit_digits "${unit_bits} / 4")
  set(type std::uint${unit_bits}_t)

  crc_image(${name} ${source} ${tools} ${unit_bits} 0 "${options}")
  set(little "${units}")
  agent_unit_lines("${little}" ${unit_digits} lines)
  string(APPEND tables "${type} ${name}_units[] = {\n${lines}};\n\n")
  set(patch_table nullptr)
  set(patch_count 0)
  if(variant STREQUAL "be")
    crc_image(${name}_be ${source} ${tools} ${unit_bits} 1 "${options}")
    crc_patches(${name} "${little}" "${units}" ${unit_digits} patches patch_count)
    string(APPEND tables "constexpr flash_crc_agent_patch ${name}_big_endian[] = {\n${patches}};\n\n")
    set(patch_table ${name}_big_endian)
  endif()
  string(APPEND descriptors "flash_crc_agent_image flash_crc_agent_${name} = "
    "{${name}_units, ${bytes}, ${unit_bits}, ${patch_table}, ${patch_count}};\n")
endforeach()

agent_manifest_sources(${SRC} ${SRC}/images.manifest sources)
list(TRANSFORM sources PREPEND crc/)
agent_file_head(gen_crc_agent_images.cmake ${SRC}/.. text agent_images.cmake crc_agent_images.h
  crc/gen_crc_agent_images.cmake crc/images.manifest ${sources})
string(APPEND text "#include \"services/flash/c90fl/agents/crc_agent_images.h\"\n\nnamespace {\n\n")
string(APPEND text "${tables}}  // namespace\n\n${descriptors}")

agent_write_output("${text}")
