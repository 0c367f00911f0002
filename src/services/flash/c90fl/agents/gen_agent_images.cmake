# Generates c90fl_agent_images.cpp from the agent sources (CMake script mode):
#   cmake -DSRC=<agents> -DOUT=<file> -DWORK=<dir> [-DCOMPARE=<committed file>] -P gen_agent_images.cmake
# Each image of images.manifest is assembled, checked for position independence and for its
# entry and return symbols, and written as big-endian halfwords. With COMPARE the output must
# equal that file.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/agent_images.cmake)
agent_find_tools(VLE powerpc-linux-gnu as objcopy nm readelf objdump)
agent_generator_setup()

# Sets bytes, return_offset and the halfword lines of one image.
function(build_image name source defsyms)
  set(args)
  foreach(defsym IN LISTS defsyms)
    list(APPEND args --defsym ${defsym})
  endforeach()
  agent_assemble(${name} VLE ${SRC}/${source} -mvle -mregnames -I ${SRC} ${args})
  agent_symbol_value("${symbols}" agent_return ret)
  if(ret STREQUAL "")
    message(FATAL_ERROR "gen_agent_images: ${name}: agent_return is missing")
  endif()

  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  math(EXPR odd "${size} % 2")
  if(odd OR size LESS 2 OR size GREATER 4096)
    message(FATAL_ERROR "gen_agent_images: ${name}: ${size} bytes (must be even, 2 to 4096)")
  endif()
  math(EXPR last "${size} - 2")
  if(ret EQUAL last)
    set(ret 0)
  endif()

  agent_run_tool(listing ${VLE_OBJDUMP} -d -z -M vle,raw ${WORK}/${name}.o)
  file(WRITE ${WORK}/${name}.lst "${listing}")
  agent_unit_lines("${hex}" 4 lines)
  set(bytes ${size} PARENT_SCOPE)
  set(return_offset ${ret} PARENT_SCOPE)
  set(halfword_lines "${lines}" PARENT_SCOPE)
endfunction()

set(tables "")
set(descriptors "")
set(frame_max 0)
agent_manifest_rows(${SRC}/images.manifest rows)
foreach(row IN LISTS rows)
  string(REPLACE "," ";" fields "${row}")
  list(POP_FRONT fields name source gap)
  build_image(${name} ${source} "${fields}")
  string(APPEND tables "constexpr std::uint16_t ${name}_code[] = {\n${halfword_lines}};\n\n")
  string(APPEND descriptors
    "const c90fl_agent_image c90fl_agent_${name} = {${name}_code, ${bytes}, ${return_offset}};\n")
  math(EXPR frame "${bytes} + ${gap} + 3 + 16 + 40")
  if(frame GREATER frame_max)
    set(frame_max ${frame})
  endif()
endforeach()

agent_manifest_sources(${SRC} ${SRC}/images.manifest sources)
agent_file_head(gen_agent_images.cmake ${SRC} text
  agent_images.cmake agent_images.h gen_agent_images.cmake images.manifest ${sources})
string(APPEND text "#include \"services/flash/c90fl/agents/agent_images.h\"\n\nnamespace {\n\n")
string(APPEND text "${tables}}  // namespace\n\n${descriptors}\n")
string(APPEND text "const std::uint32_t c90fl_agent_frame_max = ${frame_max};\n")

agent_write_output("${text}")
