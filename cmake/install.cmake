# Installation layout, the Debian package, and the checks that the documentation and the
# package are sound. Included once from the top-level CMakeLists.txt.
include(GNUInstallDirs)

set(TAVRIN_MAINTAINER "Tavrin Maintainers <maintainers@tavrin.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

# Man pages ship compressed on Debian; -n keeps the archive free of timestamps so that two
# builds of one source give the same bytes.
set(tavrin_man_page ${PROJECT_SOURCE_DIR}/docs/tavrin.1)
set(tavrin_man_gz ${PROJECT_BINARY_DIR}/tavrin.1.gz)
add_custom_command(OUTPUT ${tavrin_man_gz}
                   COMMAND gzip -9 -n -c ${tavrin_man_page} > ${tavrin_man_gz}
                   DEPENDS ${tavrin_man_page}
                   COMMENT "Compressing the man page")
add_custom_target(tavrin_man ALL DEPENDS ${tavrin_man_gz})

set(tavrin_docdir ${CMAKE_INSTALL_DATADIR}/doc/tavrin)
install(TARGETS tavrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${tavrin_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tavrin.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tavrin)
# The unit names the binary by its installed path. The prefix is only known when installing
# (`cmake --install --prefix`, or /usr inside the .deb), so the unit is filled in then.
install(CODE "
  set(TAVRIN_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/docs/examples/tavrin.service.in\"
                 \"${PROJECT_BINARY_DIR}/tavrin.service\" @ONLY)
")
install(FILES ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/docs/operating.md
              ${PROJECT_SOURCE_DIR}/docs/examples/tavrin.json
              ${PROJECT_SOURCE_DIR}/docs/examples/nginx-tavrin.conf
              ${PROJECT_BINARY_DIR}/tavrin.service
        DESTINATION ${tavrin_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VENDOR "tavrin")
set(CPACK_PACKAGE_CONTACT "${TAVRIN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "zero-knowledge dead drop for passing one file through a relay")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "tavrin seals a file on the sender's machine with AES-256-GCM under a fresh"
       "key, uploads only the sealed text to a relay, and prints an item ID and the"
       "key. The receiver fetches the item once with both; the relay deletes it as"
       "it hands it out and expires what nobody fetched. One binary holds the"
       "sender, the receiver and the relay.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVRIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the libraries the binary really links (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git" "/uploads/")
include(CPack)

if(TAVRIN_TESTS)
  # Exit status 77 marks a check whose tool is missing on this machine.
  add_test(NAME docs_man_page
           COMMAND ${PROJECT_SOURCE_DIR}/tests/docs/man_page_test.sh ${tavrin_man_page})
  add_test(NAME docs_bash_completion
           COMMAND ${PROJECT_SOURCE_DIR}/tests/docs/completion_test.sh
                   ${PROJECT_SOURCE_DIR}/packaging/tavrin.bash)
  add_test(NAME docs_examples
           COMMAND ${PROJECT_SOURCE_DIR}/tests/docs/examples_test.sh
                   ${PROJECT_SOURCE_DIR}/docs/examples)
  add_test(NAME docs_links COMMAND ${PROJECT_SOURCE_DIR}/tests/docs/links_test.sh
                                   ${PROJECT_SOURCE_DIR})
  set_tests_properties(docs_man_page docs_bash_completion docs_examples docs_links
                       PROPERTIES LABELS docs SKIP_RETURN_CODE 77 TIMEOUT 60)

  # The package is made from the tree the test runs in, once that tree is built. A sanitized
  # tree makes no package worth checking: `make release-check` runs this in a Release tree.
  if(NOT TAVRIN_SANITIZE)
    add_test(NAME package_deb
             COMMAND ${PROJECT_SOURCE_DIR}/tests/package/deb_test.sh ${PROJECT_BINARY_DIR})
    set_tests_properties(package_deb PROPERTIES LABELS package SKIP_RETURN_CODE 77 TIMEOUT 600)
  endif()
endif()
