# Installation and the Debian package.
#
# The program and its data live together in one folder, because the game finds its data beside
# its own executable:
#   lib/dravik/dravik          the program
#   lib/dravik/gamedata/...    music and sounds (installed by gamedata/)
#   bin/dravik                 a relative symbolic link to ../lib/dravik/dravik, so that the game
#                              starts from the PATH; the program resolves its real location
#   share/applications/dravik.desktop
#   share/icons/hicolor/scalable/apps/dravik.svg
#
# Include this file after every area has been added, so that the program target exists.

if(TARGET dravik)
    install(TARGETS dravik RUNTIME DESTINATION ${DRAVIK_INSTALL_DIR})

    file(RELATIVE_PATH dravik_link_target /usr/bin /usr/${DRAVIK_INSTALL_DIR}/dravik)
    set(dravik_link_dir ${CMAKE_BINARY_DIR}/packaging/bin)
    file(MAKE_DIRECTORY ${dravik_link_dir})
    file(CREATE_LINK ${dravik_link_target} ${dravik_link_dir}/dravik SYMBOLIC)
    install(FILES ${dravik_link_dir}/dravik DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/assets/dravik.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/dravik_icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME dravik.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dravik)
set(CPACK_PACKAGE_VENDOR "Dravik team")
set(CPACK_PACKAGE_CONTACT "Dravik team <${DRAVIK_CONTACT_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Minesweeper game with online Hot Ten tables")
set(CPACK_PACKAGE_DESCRIPTION
    "Dravik is a single-player minesweeper with a Ukrainian interface, three levels,\nsound effects, background music and an online Hot Ten: the ten best times of each\nlevel, kept by the game's records server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Dravik team <${DRAVIK_CONTACT_ADDRESS}>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DRAVIK_MAKERS_URL}")
# The shared libraries the program links (Qt and the rest) are found by dpkg-shlibdeps; what it
# loads at run time without linking is named here: the display plugins and the fonts the windows
# ask for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-sil-andika, fonts-liberation2, fonts-dejavu-core")
include(CPack)
