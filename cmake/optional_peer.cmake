# qomdc_optional_peer(target scope found library macro [note...])
# Links target with library and defines macro=1 when the variable named by
# found is true; otherwise prints the note, if one is given.
function(qomdc_optional_peer target scope found library macro)
  if(${found})
    target_link_libraries(${target} ${scope} ${library})
    target_compile_definitions(${target} ${scope} ${macro}=1)
  elseif(ARGN)
    message(STATUS ${ARGN})
  endif()
endfunction()
