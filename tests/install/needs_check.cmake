# Fails when MODULE needs a shared library that REFERENCE does not: the LV2
# module must load wherever the .clap loads.
function(needed_of file out)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump -p ${file} failed")
  endif()
  string(REGEX MATCHALL "NEEDED +[^\n]+" lines "${dump}")
  list(TRANSFORM lines REPLACE "NEEDED +" "")
  set(${out} ${lines} PARENT_SCOPE)
endfunction()

needed_of(${MODULE} module)
needed_of(${REFERENCE} reference)
list(REMOVE_ITEM module ${reference})
if(module)
  message(FATAL_ERROR "${MODULE} needs more than ${REFERENCE}: ${module}")
endif()
