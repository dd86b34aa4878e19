# The Windows release: one zip with kestrel.exe, the manual as an HTML page,
# the README and the licence.
#
#   cmake --workflow --preset windows && cd build/windows && cpack -G ZIP
#
# gives kestrel-1.10-win64.zip.

# The manual is the one manual page, made into HTML at build time.
find_program(KESTREL_MANDOC mandoc)
if(NOT KESTREL_MANDOC)
  message(FATAL_ERROR "mandoc not found: it makes kestrel.html for the zip (Debian package mandoc)")
endif()
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/kestrel.html
  COMMAND ${KESTREL_MANDOC} -Thtml ${CMAKE_CURRENT_SOURCE_DIR}/doc/kestrel.1 > kestrel.html
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/kestrel.1
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  VERBATIM)
# The README with the Windows part first and CR LF line ends.
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/README.txt
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/README.md -DOUT=${CMAKE_CURRENT_BINARY_DIR}/README.txt
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/readme_txt.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_SOURCE_DIR}/cmake/readme_txt.cmake
  VERBATIM)
add_custom_target(kestrel_windows_docs ALL
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/kestrel.html ${CMAKE_CURRENT_BINARY_DIR}/README.txt)

install(TARGETS kestrel RUNTIME DESTINATION .)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrel.html ${CMAKE_CURRENT_BINARY_DIR}/README.txt
              ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
        DESTINATION .)

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VERSION ${kestrel_VERSION})
set(CPACK_PACKAGE_VENDOR "kestrel developers")
set(CPACK_PACKAGE_FILE_NAME kestrel-${kestrel_VERSION}-win64)
# The files lie at the top of the zip, not in a directory of its name.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
