# Generates the zh_CN.GBK locale into LOCPATH. localedef warns with exit code 1 and still
# writes a usable locale, and a machine without it only skips the GBK tests, so the
# outcome is left to the tests themselves.
file(MAKE_DIRECTORY ${LOCPATH})
find_program(LOCALEDEF localedef)
if(LOCALEDEF)
  execute_process(COMMAND ${LOCALEDEF} -i zh_CN -f GBK ${LOCPATH}/zh_CN.GBK
    OUTPUT_QUIET ERROR_QUIET)
endif()
