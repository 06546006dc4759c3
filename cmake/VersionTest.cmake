# Runs PROGRAM (examples/print_version) and checks that the library reports
# the version text TEXT the build defined, and that the text begins with the
# project's VERSION. Run with cmake -P.
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${status}):\n${out}\n${err}")
endif()
if(NOT out MATCHES "^Tralvo ([^\n]*)\n")
  message(FATAL_ERROR "unexpected output of ${PROGRAM}: ${out}")
endif()
set(library_text "${CMAKE_MATCH_1}")
if(NOT library_text STREQUAL TEXT)
  message(FATAL_ERROR "the library reports '${library_text}', the build defines '${TEXT}'")
endif()
string(FIND "${library_text}" "${VERSION} " at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "the library's text '${library_text}' does not begin with the project version ${VERSION}")
endif()
message(STATUS "TralvoVersion(): ${library_text}")
