# Run by CPack on the package's tree before it is packed: the manual pages
# gzipped, and the programs without the sections only a debugger or the
# build reads (.comment, .note), as Debian's own packages ship them.
file(GLOB_RECURSE _pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*.[1-9]")
foreach(_page IN LISTS _pages)
  execute_process(COMMAND gzip -9nf "${_page}" RESULT_VARIABLE _failed)
  if(_failed)
    message(FATAL_ERROR "gzip ${_page} ging nicht")
  endif()
endforeach()
if(CPACK_BRAVELKO_STRIP)
  file(GLOB _programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
  foreach(_program IN LISTS _programs)
    execute_process(COMMAND "${CPACK_BRAVELKO_STRIP}" --strip-unneeded --remove-section=.comment
                            --remove-section=.note "${_program}" RESULT_VARIABLE _failed)
    if(_failed)
      message(FATAL_ERROR "strip ${_program} ging nicht")
    endif()
  endforeach()
endif()
