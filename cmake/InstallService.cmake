# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the records server's service unit and settings file for the prefix that is being
# installed to, which `cmake --install --prefix` may choose only now.
#
# Under /usr, as the packages have them: the folder this system's systemd names for its units
# (/lib/systemd/system on Debian 12, /usr/lib/systemd/system from Debian 13 on) and /etc/default.
# Under any other
# prefix (/usr/local), PREFIX/lib/systemd/system, where systemd looks as well, and
# PREFIX/etc/default: such an install leaves nothing in the folders that dpkg manages, where the
# package would later take its files over and delete them on purge. The unit starts the program
# of the same prefix.
#
# Set by the install code before: dravik_unit_template, dravik_settings_template, dravik_unit_work
# (a folder in the build tree), dravik_bindir, dravik_unit_dir (empty: follow the prefix) and
# dravik_system_unit_dir (systemd's folder for the units of /usr).

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(etc_dir /etc)
    set(unit_dir "${dravik_system_unit_dir}")
else()
    set(etc_dir "${CMAKE_INSTALL_PREFIX}/etc")
    set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
if(dravik_unit_dir)
    set(unit_dir "${dravik_unit_dir}")
endif()

set(DRAVIK_RECORDS_PROGRAM "${CMAKE_INSTALL_PREFIX}/${dravik_bindir}/dravik-records")
set(DRAVIK_RECORDS_SETTINGS "${etc_dir}/default/dravik-records")
configure_file("${dravik_unit_template}" "${dravik_unit_work}/dravik-records.service" @ONLY)
file(INSTALL "${dravik_unit_work}/dravik-records.service" DESTINATION "${unit_dir}")

# An administrator's settings stay as they are, as dpkg keeps a changed conffile. Readable by
# root only: the store setting may hold a database password.
if(EXISTS "$ENV{DESTDIR}${DRAVIK_RECORDS_SETTINGS}")
    message(STATUS "Kept: $ENV{DESTDIR}${DRAVIK_RECORDS_SETTINGS}")
else()
    file(INSTALL "${dravik_settings_template}" DESTINATION "${etc_dir}/default"
         RENAME dravik-records PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
