# Checks the library as a user meets it. Run with cmake -P, one STEP at a time:
#   install           installs BUILD_DIR into WORK_DIR/prefix and checks the files
#   find_package      builds EXAMPLE against it with find_package(Tralvo) and runs it
#   pkg_config        builds EXAMPLE against it with pkg-config and runs it
#   add_subdirectory  builds EXAMPLE in a project that adds TRALVO_SOURCE_DIR as
#   fetchcontent      a subproject, that way, checks what the subproject did
#                     (consumer/SubprojectChecks.cmake) and runs it
# Other variables: SOURCE_DIR (the examples), LIBDIR, C_COMPILER, CXX_COMPILER,
# EXTRA_FLAGS (compiler and linker flags the library was built with, such as
# sanitizers), WITH_TOOL (the tool is installed too), VERSION_TEXT, PKG_CONFIG.
set(prefix ${WORK_DIR}/prefix)
set(example ${SOURCE_DIR}/stretch_planar.c)
# The subproject builds compile the library; ctest runs other tests beside them.
set(subproject_jobs 2)

function(run_checked what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# The example must run and report its output length.
function(run_example program)
  run_checked("running ${program}" ${program})
  if(NOT last_output MATCHES "delivered [1-9][0-9]* frames")
    message(FATAL_ERROR "unexpected output of ${program}: ${last_output}")
  endif()
  message(STATUS "${program}: ${last_output}")
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${WORK_DIR})
  run_checked("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  set(expected include/tralvo.h ${LIBDIR}/libtralvo.a ${LIBDIR}/cmake/Tralvo/TralvoConfig.cmake
      ${LIBDIR}/cmake/Tralvo/TralvoConfigVersion.cmake ${LIBDIR}/cmake/Tralvo/TralvoTargets.cmake
      ${LIBDIR}/pkgconfig/tralvo.pc)
  if(WITH_TOOL)
    list(APPEND expected bin/tralvo)
  endif()
  foreach(file ${expected})
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "the installation lacks ${file}")
    endif()
  endforeach()
  if(WITH_TOOL)
    run_checked("the installed tool" ${prefix}/bin/tralvo --version)
    if(NOT last_output STREQUAL "tralvo ${VERSION_TEXT}\n")
      message(FATAL_ERROR "the installed tool printed: ${last_output}")
    endif()
  endif()
elseif(STEP STREQUAL "find_package")
  set(build ${WORK_DIR}/find-package)
  file(REMOVE_RECURSE ${build})
  run_checked("configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer/find_package -B ${build}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} -DEXAMPLE_SOURCE=${example}
    "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
  run_checked("building the consumer" ${CMAKE_COMMAND} --build ${build})
  run_example(${build}/consumer)
elseif(STEP STREQUAL "pkg_config")
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run_checked("pkg-config" ${PKG_CONFIG} --cflags --libs tralvo)
  string(STRIP "${last_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
  file(MAKE_DIRECTORY ${WORK_DIR}/pkg-config)
  set(program ${WORK_DIR}/pkg-config/consumer)
  run_checked("compiling with pkg-config" ${C_COMPILER} ${extra} ${example} -o ${program} ${flags})
  run_example(${program})
elseif(STEP STREQUAL "add_subdirectory" OR STEP STREQUAL "fetchcontent")
  set(build ${WORK_DIR}/${STEP})
  file(REMOVE_RECURSE ${build})
  run_checked("configuring the ${STEP} consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer/${STEP} -B ${build}
    -DTRALVO_SOURCE_DIR=${TRALVO_SOURCE_DIR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DEXAMPLE_SOURCE=${example} "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
  run_checked("building the ${STEP} consumer" ${CMAKE_COMMAND} --build ${build} --parallel ${subproject_jobs})
  run_example(${build}/consumer)
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
