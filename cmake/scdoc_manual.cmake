# Script mode: turns the manual page's scdoc source SOURCE into roff at OUTPUT, with the version
# filled in. Run by the build: cmake -DSCDOC=... -DSOURCE=... -DOUTPUT=... -DVERSION=... -P this.
set(PROJECT_VERSION ${VERSION})
configure_file(${SOURCE} ${OUTPUT}.scd @ONLY)
execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUTPUT}.scd OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "scdoc failed on ${SOURCE}")
endif()
