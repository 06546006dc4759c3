# lv2info reads every port of both plugins, with the ranges and defaults the
# controls have.
set(controls
  "pitch|-24.000000|24.000000|0.000000" "formant|-24.000000|24.000000|0.000000"
  "keep_formants|0.000000|1.000000|0.000000" "mix|0.000000|1.000000|1.000000"
  "bypass|0.000000|1.000000|0.000000" "mode|0.000000|5.000000|0.000000"
  "correction|0.000000|1.000000|0.000000" "reference|400.000000|500.000000|440.000000"
  "smoothing|0.000000|20.000000|0.000000" "target|0.000000|2000.000000|0.000000"
  "latency|0.000000|65536.000000|0.000000")
foreach(plugin mono stereo)
  execute_process(COMMAND ${LV2INFO} urn:tralvo:lv2:${plugin} OUTPUT_VARIABLE info RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "lv2info failed for ${plugin}")
  endif()
  if(plugin STREQUAL mono)
    set(audio in out)
    set(index 2)
  else()
    set(audio in_l in_r out_l out_r)
    set(index 4)
  endif()
  math(EXPR latencyPort "${index} + 10")
  if(NOT info MATCHES "Has latency: +yes, reported by port ${latencyPort}\n")
    message(FATAL_ERROR "${plugin}: the latency is not reported by port ${latencyPort}")
  endif()
  foreach(symbol IN LISTS audio)
    if(NOT info MATCHES "Symbol: +${symbol}\n")
      message(FATAL_ERROR "${plugin}: no audio port ${symbol}")
    endif()
  endforeach()
  foreach(control IN LISTS controls)
    string(REPLACE "|" ";" fields "${control}")
    list(GET fields 0 symbol)
    list(GET fields 1 low)
    list(GET fields 2 high)
    list(GET fields 3 initial)
    string(FIND "${info}" "Port ${index}:\n" start)
    string(SUBSTRING "${info}" ${start} -1 block)
    string(FIND "${block}" "\tPort " end)
    string(SUBSTRING "${block}" 0 ${end} block)
    if(start LESS 0 OR NOT block MATCHES "Symbol: +${symbol}\n" OR NOT block MATCHES "Minimum: +${low}\n"
       OR NOT block MATCHES "Maximum: +${high}\n" OR NOT block MATCHES "Default: +${initial}(\n|$)")
      message(FATAL_ERROR "${plugin}: port ${index} is not ${symbol} with range ${low} .. ${high} and default ${initial}")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
endforeach()
message(STATUS "lv2info: every port of both plugins as described")
