# Checks the written man page against the program it describes: groff renders
# it with every warning enabled and none given, and every long option that
# --help lists appears in it.
#
#   cmake -DPROGRAM=path/to/fz-tiepoints -DPAGE=tools/fz-tiepoints.1 [-DGROFF=groff] -P check_man_page.cmake

if(NOT GROFF)
  set(GROFF groff)
endif()

execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${PAGE}
  RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE}: groff -man -ww (status ${status}):\n${warnings}")
endif()

# Plain text, without overstriking, so that options read as typed.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
  RESULT_VARIABLE status OUTPUT_VARIABLE page)
execute_process(COMMAND ${PROGRAM} --help
  RESULT_VARIABLE help_status OUTPUT_VARIABLE help)
if(NOT status EQUAL 0 OR NOT help_status EQUAL 0)
  message(FATAL_ERROR "cannot render ${PAGE} (${status}) or run ${PROGRAM} --help (${help_status})")
endif()

string(REGEX MATCHALL "--[a-z][a-z-]*" options "${help}")
list(REMOVE_DUPLICATES options)
set(missing "")
foreach(option IN LISTS options)
  string(REGEX MATCH "(^|[^a-z-])${option}([^a-z-]|$)" found "${page}")
  if(NOT found)
    list(APPEND missing ${option})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${PAGE} does not describe ${missing}, which --help lists")
endif()
list(LENGTH options count)
message(STATUS "${PAGE}: renders without warnings and names all ${count} long options of --help")
