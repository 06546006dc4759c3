# check_tralvo_subproject(source_dir build_type_before): fails the configure
# step unless Tralvo, added from source_dir, kept to itself: it defined only
# the library's targets, looked up none of the packages of its tests, tool or
# benchmarks, left the parent's build type and directory settings alone, and
# compiles the library without floating-point contraction.

# All build-system targets defined in dir and below it, into out.
function(tralvo_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tralvo_targets_below(${subdirectory} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(check_tralvo_subproject source_dir build_type_before)
  tralvo_targets_below(${source_dir} targets)
  list(SORT targets)
  if(NOT targets STREQUAL "tralvo;tralvo_internal")
    message(FATAL_ERROR "the subproject defined more than the library: ${targets}")
  endif()
  foreach(package GTest CLI11 benchmark)
    if(DEFINED CACHE{${package}_DIR})
      message(FATAL_ERROR "the subproject looked up ${package}")
    endif()
  endforeach()

  get_property(build_type CACHE CMAKE_BUILD_TYPE PROPERTY VALUE)
  if(NOT "${build_type}" STREQUAL "${build_type_before}" OR NOT "${CMAKE_BUILD_TYPE}" STREQUAL "${build_type_before}")
    message(FATAL_ERROR "the subproject changed CMAKE_BUILD_TYPE from '${build_type_before}' to '${build_type}'")
  endif()
  foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS LINK_OPTIONS INCLUDE_DIRECTORIES)
    get_directory_property(value ${property})
    if(value)
      message(FATAL_ERROR "the subproject set the parent's ${property}: ${value}")
    endif()
  endforeach()

  get_target_property(options tralvo COMPILE_OPTIONS)
  if(NOT "-ffp-contract=off" IN_LIST options)
    message(FATAL_ERROR "the library is compiled without -ffp-contract=off: ${options}")
  endif()
endfunction()
