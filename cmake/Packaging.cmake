# SPDX-License-Identifier: GPL-3.0-or-later
# What an install puts where. Under the install prefix:
#   games/dravik                          the game (Debian Policy 11.11)
#   share/games/dravik/gamedata/...       its music and sounds (installed by gamedata/), where
#                                         the program looks when no gamedata lies beside it
#   share/applications/<id>.desktop, share/metainfo/<id>.metainfo.xml, dravik(6), the icon
#   as SVG and as PNG from 16 to 256 px (rendered by the build)
#   bin/dravik-records                    the records server, with dravik-records(1)
#   share/doc/dravik, share/doc/dravik-records: copyright and changelog
# and the server's service with its settings: for the prefix /usr
#   SYSTEMD-UNITS/dravik-records.service, /etc/default/dravik-records
# where SYSTEMD-UNITS is the folder systemd's pkg-config file names (/lib/systemd/system on
# Debian 12, /usr/lib/systemd/system on Debian 13),
# and for any other prefix lib/systemd/system/dravik-records.service, etc/default/dravik-records
# under it (cmake/InstallService.cmake).
#
# The Debian packages (debian/, built by script/package) are made from this same install: the
# components game, gamedata and records become the packages dravik, dravik-data and
# dravik-records.
#
# Include this file after every area has been added, so that the program targets exist.

set(DRAVIK_SCREENSHOTS_URL "https://dravik.example/screenshots/" CACHE STRING
    "Folder URL where the release publishes docs/screenshots, for software centres")
set(DRAVIK_SYSTEMD_UNIT_DIR "" CACHE PATH
    "Where the records server's systemd unit is installed; empty follows the install prefix")

find_package(PkgConfig REQUIRED)
pkg_get_variable(dravik_system_unit_dir systemd systemdsystemunitdir)
if(NOT dravik_system_unit_dir)
    set(dravik_system_unit_dir /lib/systemd/system)
endif()

set(packaging_source ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_build ${CMAKE_BINARY_DIR}/packaging)

set(DRAVIK_HOMEPAGE_URL "https://dravik.example/" CACHE STRING
    "The project's page, for software centres (debian/control's Homepage says the same)")
set(DRAVIK_HOMEPAGE_ELEMENT "<url type=\"homepage\">${DRAVIK_HOMEPAGE_URL}</url>")

# Files with the version and settings filled in; manual pages and the changelog are installed
# compressed without a timestamp, as Debian expects.
configure_file(${packaging_source}/${DRAVIK_APP_ID}.metainfo.xml.in
               ${packaging_build}/${DRAVIK_APP_ID}.metainfo.xml @ONLY)
set(compressed_files)
foreach(page dravik.6 dravik-records.1)
    configure_file(${packaging_source}/${page} ${packaging_build}/${page} @ONLY)
    list(APPEND compressed_files ${packaging_build}/${page}.gz)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/debian/changelog ${packaging_build}/changelog COPYONLY)
list(APPEND compressed_files ${packaging_build}/changelog.gz)
foreach(compressed IN LISTS compressed_files)
    get_filename_component(name ${compressed} NAME_WLE)
    add_custom_command(
        OUTPUT ${compressed}
        COMMAND gzip -9 -n -c ${name} > ${name}.gz
        DEPENDS ${packaging_build}/${name}
        WORKING_DIRECTORY ${packaging_build}
        VERBATIM)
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

# A stripped install (`cmake --install --strip`) also drops the compilers' notes in .comment, as
# Debian's dh_strip does.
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
    set(dravik_unit_dir \"${DRAVIK_SYSTEMD_UNIT_DIR}\")
    set(dravik_system_unit_dir \"${dravik_system_unit_dir}\")" COMPONENT records)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallService.cmake COMPONENT records)

install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${packaging_build}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dravik COMPONENT game)
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${packaging_build}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dravik-records COMPONENT records)
