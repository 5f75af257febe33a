# The Debian package "norvane" (./build.sh package): everything the install
# rules put under /usr, its dependencies computed from the binaries.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Das Norvane-Projekt")
set(CPACK_PACKAGE_CONTACT "Das Norvane-Projekt <norvane@norvane.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${NORVANE_HOMEPAGE})
set(CPACK_PACKAGING_INSTALL_PREFIX ${NORVANE_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds the icon theme's cogwheel only where the theme's index is there;
# the window is laid out for Liberation Sans, and Qt's own texts (context
# menus, the message box's button) are German only with its translations.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme, fonts-liberation2, qt6-translations-l10n")
# The first line is the synopsis, the rest the long description; CPack
# indents its lines and marks the empty one as a paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Füllt das Keywords-Meta-Tag von HTML-Seiten
Norvane sammelt die großgeschriebenen Wörter im Text einer HTML-Seite, läßt
die Wörter einer bearbeitbaren Ausschlußliste und die Wörter mit weniger als
drei Zeichen weg und schreibt die übrigen alphabetisch geordnet in das
Keywords-Meta-Tag der Seite; die Keywords, die dort schon stehen, bleiben
vorn.

Das Paket enthält das Fenster norvane und den Befehl norvane-cli, der
einzelne Seiten oder ganze Sites im Terminal oder in Build-Skripten
bearbeitet.")
include(CPack)

# What Debian wants in /usr/share/doc/norvane: the licence as "copyright" and
# the changelog, compressed.
set(NORVANE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/norvane)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${NORVANE_DOC_DIR} RENAME copyright)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog ${PROJECT_BINARY_DIR}/packaging/changelog COPYONLY)
norvane_install_gzipped(${PROJECT_BINARY_DIR}/packaging/changelog ${NORVANE_DOC_DIR})
