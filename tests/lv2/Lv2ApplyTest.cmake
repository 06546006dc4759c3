# lv2apply transposes a 440 Hz tone three semitones up with the mono plugin:
# the output file holds 523.25 Hz after its first second.
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${HOST} tone ${WORK_DIR}/tone.wav RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "writing the tone failed")
endif()
execute_process(COMMAND ${LV2APPLY} -i ${WORK_DIR}/tone.wav -o ${WORK_DIR}/up3.wav -c pitch 3 urn:tralvo:lv2:mono
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lv2apply failed (${status})")
endif()
execute_process(COMMAND ${HOST} pitch ${WORK_DIR}/up3.wav 523.2511306 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the file is not three semitones up")
endif()
