# `cmake --install` puts the program, its manual page and its documentation under the
# prefix; `cpack -G DEB` makes a Debian package of the same files, its dependencies read
# off the binary.
include(GNUInstallDirs)

install(TARGETS dorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT WIN32)
  # Debian keeps manual pages compressed; gzip -n leaves no time stamp, so the file is
  # the same at every build. The page's @VERSION@ becomes the project version.
  set(DORVANE_MAN_SOURCE ${CMAKE_SOURCE_DIR}/man/dorvane.1)
  set(DORVANE_MAN_PAGE ${CMAKE_BINARY_DIR}/dorvane.1.gz)
  add_custom_command(OUTPUT ${DORVANE_MAN_PAGE}
                     COMMAND sed s/@VERSION@/${PROJECT_VERSION}/g ${DORVANE_MAN_SOURCE} | gzip -9 -n > ${DORVANE_MAN_PAGE}
                     DEPENDS ${DORVANE_MAN_SOURCE}
                     COMMENT "Compressing the manual page")
  add_custom_target(dorvane_man ALL DEPENDS ${DORVANE_MAN_PAGE})
  install(FILES ${DORVANE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The documentation as Debian keeps it, in share/doc/dorvane: the copyright file as it
  # is, the changelog and the README (over 4 KiB) compressed the same way.
  set(DORVANE_DOC_FILES)
  foreach(doc README.md doc/changelog)
    get_filename_component(name ${doc} NAME)
    set(compressed ${CMAKE_BINARY_DIR}/doc/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
                       COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/${doc} > ${compressed}
                       DEPENDS ${CMAKE_SOURCE_DIR}/${doc}
                       COMMENT "Compressing ${doc}")
    list(APPEND DORVANE_DOC_FILES ${compressed})
  endforeach()
  add_custom_target(dorvane_doc ALL DEPENDS ${DORVANE_DOC_FILES})
  install(FILES ${DORVANE_DOC_FILES} ${CMAKE_SOURCE_DIR}/doc/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME dorvane)
set(CPACK_PACKAGE_VENDOR "Dorvane developers")
set(CPACK_PACKAGE_CONTACT "Dorvane developers <dorvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Server, sender, recipients, subject, body, login and the files to attach all come on the command line as one mail string. The outcome is one status line and the exit code.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the libraries the binary really links (libc6, libstdc++6, ...),
# with the versions it needs; nothing is listed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
