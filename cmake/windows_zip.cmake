# make windows-zip: the Windows download, in the Windows build directory:
#   tirven-update-<version>-windows-x86_64.zip
#     tirven-update.exe     stripped, with its version resource
#     README-Windows.txt    how to run it on Windows (CR LF line ends)
#     LICENSE
set(TIRVEN_WINDOWS_ZIP ${CMAKE_CURRENT_BINARY_DIR}/tirven-update-${PROJECT_VERSION}-windows-x86_64.zip)
set(stage ${CMAKE_CURRENT_BINARY_DIR}/windows-zip)
configure_file(${PROJECT_SOURCE_DIR}/doc/README-Windows.txt ${stage}/README-Windows.txt
               @ONLY NEWLINE_STYLE CRLF)
add_custom_command(
  OUTPUT ${TIRVEN_WINDOWS_ZIP}
  COMMAND ${CMAKE_STRIP} -o ${stage}/tirven-update.exe $<TARGET_FILE:tirven-update>
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${stage}/LICENSE
  COMMAND ${CMAKE_COMMAND} -E rm -f ${TIRVEN_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${CMAKE_COMMAND} -E tar cf ${TIRVEN_WINDOWS_ZIP}
          --format=zip tirven-update.exe README-Windows.txt LICENSE
  DEPENDS tirven-update ${stage}/README-Windows.txt ${PROJECT_SOURCE_DIR}/LICENSE
  COMMENT "Packing ${TIRVEN_WINDOWS_ZIP}"
  VERBATIM)
add_custom_target(windows-zip DEPENDS ${TIRVEN_WINDOWS_ZIP})
