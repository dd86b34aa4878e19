# The Windows release: one zip with kestrel.exe, the README and the licence.
#
#   cmake --workflow --preset windows && cd build/windows && cpack -G ZIP
#
# gives kestrel-1.10-win64.zip.

install(TARGETS kestrel RUNTIME DESTINATION .)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE DESTINATION .)

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VERSION ${kestrel_VERSION})
set(CPACK_PACKAGE_VENDOR "kestrel developers")
set(CPACK_PACKAGE_FILE_NAME kestrel-${kestrel_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
