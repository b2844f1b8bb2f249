# What `cmake --install` puts where, and the packages CPack makes of it: a .deb on Linux (its
# dependencies computed by dpkg-shlibdeps) and a .zip for Windows. scripts/package.sh makes both.
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "The Corvane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "parallel batch processor: runs a list of command lines, N at a time")
set(CPACK_PACKAGE_DESCRIPTION "Corvane runs the commands of its own command line, of a file or of \
standard input as child processes, at most N at a time, with time limits, abort on failure, an \
output file per task, a log and an exit code that reflects the children's. Patterns make commands \
from lists of file names.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_SOURCE_DIR}/build/package)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS corvane RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  install(FILES dist/corvane.ini DESTINATION . RENAME Corvane.ini)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME corvane-${PROJECT_VERSION}-win64)
else()
  include(GNUInstallDirs)
  set(corvane_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvane)
  install(TARGETS corvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(SCDOC)
    install(FILES ${CMAKE_BINARY_DIR}/corvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  install(FILES dist/corvane.bash DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
    RENAME corvane)
  install(FILES README.md DESTINATION ${corvane_doc_dir})
  install(FILES LICENSE DESTINATION ${corvane_doc_dir} RENAME copyright)
  # The example goes where the program looks after the user's own file, not beside the program:
  # /usr/bin is shared by every user and no place for settings. Its lines are comments, so as
  # shipped it changes nothing; as a conffile it keeps an administrator's edits through upgrades
  # and goes with `apt purge`.
  install(FILES dist/corvane.ini DESTINATION /etc)
  file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/corvane.ini\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Corvane developers <corvane@localhost>")
endif()
include(CPack)
