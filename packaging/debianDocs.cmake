# Run by cpack on the staged tree before it packs it: the manual pages, the
# changelog and the README compressed as Debian keeps them, with gzip -9n
# so that the archive holds no time stamp or name.
set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/doc/sensor-pipeline")
file(GLOB pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/man/man*/*.[0-9]")
foreach(file ${pages} "${doc}/changelog" "${doc}/README.md")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
