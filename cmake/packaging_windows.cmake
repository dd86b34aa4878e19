# The Windows release: one zip with kestrel.exe, the converter page, the
# manual as an HTML page, a README for Windows users and the licence.
#
#   cmake --workflow --preset windows && cd build/windows && cpack -G ZIP
#
# gives kestrel-1.10-win64.zip.

# The manual is the one manual page, made into HTML at build time.
find_program(KESTREL_MANDOC mandoc)
if(NOT KESTREL_MANDOC)
  message(FATAL_ERROR "mandoc not found: it makes kestrel-manual.html for the zip (Debian package mandoc)")
endif()
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/kestrel-manual.html
  COMMAND ${KESTREL_MANDOC} -Thtml ${CMAKE_CURRENT_SOURCE_DIR}/doc/kestrel.1 > kestrel-manual.html
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/kestrel.1
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  VERBATIM)
# The README and the licence with CR LF line ends, for the editors of that
# system.
foreach(doc README.txt:doc/windows-readme.txt LICENSE:LICENSE)
  string(REPLACE ":" ";" pair ${doc})
  list(GET pair 0 out)
  list(GET pair 1 in)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/${in} -DOUT=${CMAKE_CURRENT_BINARY_DIR}/${out}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${in} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/crlf.cmake
    VERBATIM)
endforeach()
add_custom_target(kestrel_windows_docs ALL
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/kestrel-manual.html ${CMAKE_CURRENT_BINARY_DIR}/README.txt
          ${CMAKE_CURRENT_BINARY_DIR}/LICENSE)
set(KESTREL_ZIP_FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrel-manual.html ${CMAKE_CURRENT_BINARY_DIR}/README.txt
                      ${CMAKE_CURRENT_BINARY_DIR}/LICENSE)

# The converter page is the browser build of the same sources, made with
# Debian's emscripten in a build tree of its own inside this one. A build
# for the tests alone leaves it out.
if(KESTREL_TESTS)
  set(KESTREL_ZIP_PAGE_DEFAULT OFF)
else()
  set(KESTREL_ZIP_PAGE_DEFAULT ON)
endif()
option(KESTREL_ZIP_PAGE "Put the converter page kestrel.html into the Windows zip (needs emscripten)"
       ${KESTREL_ZIP_PAGE_DEFAULT})
if(KESTREL_ZIP_PAGE)
  set(KESTREL_EMSCRIPTEN_TOOLCHAIN /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
  if(NOT EXISTS ${KESTREL_EMSCRIPTEN_TOOLCHAIN})
    message(FATAL_ERROR "emscripten not found: it makes kestrel.html for the zip (Debian package emscripten)")
  endif()
  set(page_build ${CMAKE_CURRENT_BINARY_DIR}/page)
  set(page_env ${CMAKE_COMMAND} -E env --unset=CC --unset=CXX NODE_PATH=/usr/share/nodejs)
  # Always run: the inner build knows what changed.
  add_custom_target(kestrel_windows_page ALL
    COMMAND ${page_env} ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_SOURCE_DIR} -B ${page_build} -G Ninja
            -DCMAKE_TOOLCHAIN_FILE=${KESTREL_EMSCRIPTEN_TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF
            -DKESTREL_WERROR=ON
    COMMAND ${page_env} ${CMAKE_COMMAND} --build ${page_build} --target kestrel_web
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${page_build}/web/kestrel.html ${CMAKE_CURRENT_BINARY_DIR}/kestrel.html
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/kestrel.html
    COMMENT "The converter page, built with emscripten"
    VERBATIM)
  list(APPEND KESTREL_ZIP_FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrel.html)
endif()

install(TARGETS kestrel RUNTIME DESTINATION .)
install(FILES ${KESTREL_ZIP_FILES} DESTINATION .)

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
