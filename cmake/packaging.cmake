# Install rules, the manual page and the Debian package.
#
#   cmake --install build/release --prefix /usr/local
#   cd build/release && cpack -G DEB

include(GNUInstallDirs)

install(TARGETS kestrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doc/completion.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME kestrel)

# The person or list that answers for the package; lintian wants a real
# mail domain.
set(KESTREL_MAINTAINER "kestrel developers <kestrel@example.org>"
    CACHE STRING "Maintainer of the Debian package, \"Name <address>\"")
set(KESTREL_DEB_RELEASE 1 CACHE STRING "Debian revision of the package")
set(KESTREL_DEB_VERSION ${PROJECT_VERSION}-${KESTREL_DEB_RELEASE})

# The copyright file in the machine-readable form, its terms taken from
# LICENSE so that the two never differ.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE KESTREL_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" KESTREL_COPYRIGHT "${KESTREL_LICENSE}")
set(KESTREL_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${KESTREL_LICENSE}" "Permission" KESTREL_TERMS_AT)
string(SUBSTRING "${KESTREL_LICENSE}" ${KESTREL_TERMS_AT} -1 KESTREL_LICENSE_TEXT)
string(STRIP "${KESTREL_LICENSE_TEXT}" KESTREL_LICENSE_TEXT)
string(REPLACE "\n\n" "\n.\n" KESTREL_LICENSE_TEXT "${KESTREL_LICENSE_TEXT}")
string(REPLACE "\n" "\n " KESTREL_LICENSE_TEXT " ${KESTREL_LICENSE_TEXT}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/copyright.in
               ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/changelog.Debian.in
               ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The vim plugin as a package that vim loads from its system directory;
# neovim looks for packages in its own, which links to the same files.
set(KESTREL_VIM_PACK ${CMAKE_INSTALL_DATADIR}/vim/vimfiles/pack/kestrel/start/kestrel)
foreach(part plugin autoload doc)
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/editors/vim/${part} DESTINATION ${KESTREL_VIM_PACK})
endforeach()
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/nvim/site/pack\")
  file(CREATE_LINK ../../../vim/vimfiles/pack/kestrel
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/nvim/site/pack/kestrel\" SYMBOLIC)")
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kestrel)

# Manual page and changelog go out compressed, without name or time stamp in
# the gzip header, so that two builds give the same bytes.
find_program(KESTREL_GZIP gzip)
if(KESTREL_GZIP)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/kestrel.1.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
    COMMAND ${KESTREL_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/doc/kestrel.1 > kestrel.1.gz
    COMMAND ${KESTREL_GZIP} -9nc ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian > changelog.Debian.gz
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/kestrel.1 ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    VERBATIM)
  add_custom_target(kestrel_compressed_docs ALL
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/kestrel.1.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doc/kestrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The page must format without a single warning.
if(KESTREL_TESTS)
  find_program(KESTREL_GROFF groff)
  if(KESTREL_GROFF)
    add_test(NAME manual_page_renders
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/package/manual_page_test.sh
                     ${KESTREL_GROFF}
                     ${CMAKE_CURRENT_SOURCE_DIR}/doc/kestrel.1
                     ${CMAKE_CURRENT_SOURCE_DIR}/cli/options.cc)
  else()
    message(STATUS "groff not found: the manual page test is not registered")
  endif()
endif()

# Packaging belongs to kestrel's own build, not to a project that embeds it.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel)
# 1.10 stays 1.10: the program calls itself "Version 1.10", and dpkg orders
# 1.10 after 1.9 as it should.
set(CPACK_PACKAGE_VERSION ${kestrel_VERSION})
set(CPACK_PACKAGE_VERSION_MAJOR ${kestrel_VERSION_MAJOR})
set(CPACK_PACKAGE_VERSION_MINOR ${kestrel_VERSION_MINOR})
set(CPACK_PACKAGE_VENDOR "kestrel developers")
set(CPACK_PACKAGE_CONTACT "${KESTREL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converter for HP 48 and HP 28 transfer files and HP 48 APP files")
set(CPACK_PACKAGE_DESCRIPTION
    "kestrel converts the text files that travel between a PC and an HP 48 or
HP 28 calculator: it re-translates HP 48 ASCII transfer files between the
translation modes 0 to 3, adds, links, removes and extracts the variables
of Program Development Link APP files, and imports HP 28 printer captures
as HP 48 transfer files. A file that is replaced is never left half-written.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories in the package get 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTREL_MAINTAINER}")
# A revision after the upstream version: the package is built from the
# project's own tree, not from a Debian source package.
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KESTREL_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

find_program(KESTREL_DPKG dpkg)
if(KESTREL_DPKG)
  execute_process(COMMAND ${KESTREL_DPKG} --print-architecture
                  OUTPUT_VARIABLE KESTREL_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE KESTREL_DEB_ARCH_RESULT)
  if(KESTREL_DEB_ARCH_RESULT EQUAL 0 AND KESTREL_DEB_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KESTREL_DEB_ARCH})
  endif()
endif()

# A static PIE needs no library at all. Otherwise dpkg-shlibdeps finds the
# exact libraries and versions; CPack needs `file` beside it to spot the
# binaries. Without them, name what a C++ program built with g++ always
# needs.
find_program(KESTREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KESTREL_FILE file)
if(KESTREL_STATIC_PIE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
elseif(KESTREL_DPKG_SHLIBDEPS AND KESTREL_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")

include(CPack)
