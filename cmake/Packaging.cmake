# SPDX-License-Identifier: GPL-3.0-or-later
# Installation and the Debian packages. Under the install prefix:
#   games/dravik                          the game (Debian Policy 11.11)
#   share/games/dravik/gamedata/...       its music and sounds (installed by gamedata/), where
#                                         the program looks when no gamedata lies beside it
#   share/applications/<id>.desktop, share/metainfo/<id>.metainfo.xml, dravik(6), the icon
#   as SVG and as PNG from 16 to 256 px (rendered by the build)
#   bin/dravik-records                    the records server, with dravik-records(1)
# and the server's service with its settings: for the prefix /usr (the package)
#   /lib/systemd/system/dravik-records.service, /etc/default/dravik-records
# and for any other prefix lib/systemd/system/dravik-records.service, etc/default/dravik-records
# under it (cmake/InstallService.cmake).
#
# `cpack -G DEB` makes two packages: dravik (components game and gamedata) and dravik-records
# (component records).
#
# Include this file after every area has been added, so that the program targets exist.

set(DRAVIK_SCREENSHOTS_URL "https://dravik.example/screenshots/" CACHE STRING
    "Folder URL where the release publishes docs/screenshots, for software centres")
set(DRAVIK_SYSTEMD_UNIT_DIR "" CACHE PATH
    "Where the records server's systemd unit is installed; empty follows the install prefix")

set(packaging_source ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_build ${CMAKE_BINARY_DIR}/packaging)

# The makers' site is the packages' homepage, unless it is a local records server (the default
# for a build that plays on this machine), which is nobody's homepage.
set(DRAVIK_HOMEPAGE_ELEMENT "")
if(NOT DRAVIK_MAKERS_URL MATCHES "^https?://(127\\.|localhost[:/]|\\[::1\\])")
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DRAVIK_MAKERS_URL}")
    set(DRAVIK_HOMEPAGE_ELEMENT "<url type=\"homepage\">${DRAVIK_MAKERS_URL}</url>")
endif()

# Files with the version and settings filled in; manual pages and changelogs are installed
# compressed without a timestamp, as Debian expects.
configure_file(${packaging_source}/${DRAVIK_APP_ID}.metainfo.xml.in
               ${packaging_build}/${DRAVIK_APP_ID}.metainfo.xml @ONLY)
configure_file(${packaging_source}/copyright ${packaging_build}/copyright @ONLY)
set(compressed_files)
foreach(page dravik.6 dravik-records.1 changelog.in)
    string(REGEX REPLACE "\\.in$" "" name ${page})
    configure_file(${packaging_source}/${page} ${packaging_build}/${name} @ONLY)
    add_custom_command(
        OUTPUT ${packaging_build}/${name}.gz
        COMMAND gzip -9 -n -c ${name} > ${name}.gz
        DEPENDS ${packaging_build}/${name}
        WORKING_DIRECTORY ${packaging_build}
        VERBATIM)
    list(APPEND compressed_files ${packaging_build}/${name}.gz)
endforeach()

# The icon as PNG at the usual hicolor sizes, 48 px included, which freedesktop asks for; the SVG
# stays the scalable one.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(dravik_icon_sizes 16 22 24 32 48 64 128 256)
set(icon_files)
foreach(size IN LISTS dravik_icon_sizes)
    set(icon ${packaging_build}/icons/${size}x${size}/dravik.png)
    add_custom_command(
        OUTPUT ${icon}
        COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${icon}
                ${PROJECT_SOURCE_DIR}/assets/dravik_icon.svg
        DEPENDS ${PROJECT_SOURCE_DIR}/assets/dravik_icon.svg
        VERBATIM)
    list(APPEND icon_files ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT game)
endforeach()
add_custom_target(dravik_packaging_files ALL DEPENDS ${compressed_files} ${icon_files})

# A stripped install (cpack, `cmake --install --strip`) also drops the compilers' notes in
# .comment, as Debian's dh_strip does.
function(dravik_strip_notes program destination component)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(
                COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${program}\"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()" COMPONENT ${component})
endfunction()

# --- the game
if(TARGET dravik)
    install(TARGETS dravik RUNTIME DESTINATION ${DRAVIK_GAMES_DIR} COMPONENT game)
    dravik_strip_notes(dravik ${DRAVIK_GAMES_DIR} game)
endif()
install(FILES ${packaging_source}/${DRAVIK_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT game)
install(FILES ${packaging_build}/${DRAVIK_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT game)
install(FILES ${PROJECT_SOURCE_DIR}/assets/dravik_icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME dravik.svg COMPONENT game)
install(FILES ${packaging_build}/dravik.6.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT game)

# --- the records server
if(TARGET dravik-records)
    install(TARGETS dravik-records RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT records)
    dravik_strip_notes(dravik-records ${CMAKE_INSTALL_BINDIR} records)
endif()
install(FILES ${packaging_build}/dravik-records.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT records)
install(CODE "
    set(dravik_unit_template \"${packaging_source}/dravik-records.service.in\")
    set(dravik_settings_template \"${packaging_source}/dravik-records.default\")
    set(dravik_unit_work \"${packaging_build}/service\")
    set(dravik_bindir \"${CMAKE_INSTALL_BINDIR}\")
    set(dravik_unit_dir \"${DRAVIK_SYSTEMD_UNIT_DIR}\")" COMPONENT records)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallService.cmake COMPONENT records)
install(FILES ${packaging_source}/records/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME dravik-records
        COMPONENT records)

install(FILES ${packaging_build}/copyright ${packaging_build}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dravik COMPONENT game)
install(FILES ${packaging_build}/copyright ${packaging_build}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dravik-records COMPONENT records)

# --- the packages
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dravik)
set(CPACK_PACKAGE_VENDOR "Dravik team")
set(CPACK_PACKAGE_CONTACT "Dravik team <${DRAVIK_CONTACT_ADDRESS}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Dravik team <${DRAVIK_CONTACT_ADDRESS}>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DRAVIK_PACKAGE_NAME dravik)
set(CPACK_DEBIAN_DRAVIK_PACKAGE_SECTION games)
set(CPACK_DEBIAN_DRAVIK_DESCRIPTION
    "Minesweeper game with online Hot Ten tables
Dravik is a single-player minesweeper with a Ukrainian interface, three
levels, sound effects, background music and an online Hot Ten: the ten best
times of each level, kept by the game's records server (package
dravik-records).")
# The shared libraries the program links are found by dpkg-shlibdeps; Qt's X11 display plugin
# comes with them (in libqt6gui6). What the program loads at run time without linking is named
# here: the fonts the windows ask for, and SDL, which the sound loads when it starts (libmpg123
# is linked and found).
set(CPACK_DEBIAN_DRAVIK_PACKAGE_DEPENDS
    "libsdl2-2.0-0 (>= 2.24), fonts-sil-andika, fonts-liberation2, fonts-dejavu-core")
# The game looks for a records server on this machine unless told of another.
set(CPACK_DEBIAN_DRAVIK_PACKAGE_SUGGESTS dravik-records)

set(CPACK_DEBIAN_RECORDS_PACKAGE_NAME dravik-records)
set(CPACK_DEBIAN_RECORDS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_RECORDS_DESCRIPTION
    "Records server of the Dravik minesweeper
dravik-records keeps the Hot Ten of the Dravik game, the ten best times of
each level, in SQLite or PostgreSQL and serves them over HTTP, with a web
page of the tables. The package runs it as a hardened systemd service.")
set(CPACK_DEBIAN_RECORDS_PACKAGE_CONTROL_EXTRA
    "${packaging_source}/records/conffiles;${packaging_source}/records/postinst;${packaging_source}/records/prerm;${packaging_source}/records/postrm")

include(CPack)
cpack_add_component_group(dravik)
cpack_add_component_group(records)
cpack_add_component(game GROUP dravik)
cpack_add_component(gamedata GROUP dravik)
cpack_add_component(records GROUP records)
