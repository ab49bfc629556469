# Run by CPack between staging the installed files and packing them, for
# the Debian package and the rpm alike: what a package holds beyond what
# make install puts in place. The man pages go in compressed, and the
# documentation directory gets the copyright notice, which holds the
# licence's text in place of LICENSE, and a changelog entry for this
# version. `gzip -n` keeps no name or time in the compressed files, so that
# one source packs the same bytes.
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/${CPACK_TIRVEN_DOC_DIR})

function(tirven_gzip file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

file(GLOB pages ${root}/${CPACK_TIRVEN_MAN_DIR}/*.1)
foreach(page IN LISTS pages)
  tirven_gzip(${page})
endforeach()

file(COPY_FILE ${CPACK_TIRVEN_COPYRIGHT} ${doc}/copyright)
file(REMOVE ${doc}/LICENSE)

# The date of packing; SOURCE_DATE_EPOCH, when set, fixes it.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc}/changelog
     "tirven-update (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * tirven-update ${CPACK_PACKAGE_VERSION}.\n\n"
     " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
tirven_gzip(${doc}/changelog)
