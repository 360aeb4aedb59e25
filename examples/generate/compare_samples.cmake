# Regenerates the sample reports into SCRATCH and fails when any differs from COMMITTED.
# EMULATOR (a Windows build's Wine command) runs the generator when it is given.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(COMMAND ${EMULATOR} ${GENERATOR} ${SCRATCH} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the generator failed: ${rc}")
endif()
file(GLOB generated RELATIVE ${SCRATCH} ${SCRATCH}/*)
file(GLOB committed RELATIVE ${COMMITTED} ${COMMITTED}/*)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "sample files differ: generated ${generated}, committed ${committed}")
endif()
foreach(name IN LISTS generated)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH}/${name} ${COMMITTED}/${name}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "examples/reports/${name} is not what the generator writes; "
                        "run build/examples/make-examples examples/reports")
  endif()
endforeach()
message(STATUS "${generated}: up to date")
