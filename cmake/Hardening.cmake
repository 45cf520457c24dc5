# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's hardening flags, taken from dpkg-buildflags as a Debian package build takes them:
# FORTIFY, the stack protector, format checks, and a read-only relocation table bound at start
# (relro, -z now). They apply to the optimised builds that are packaged; FORTIFY needs the
# optimiser, and a sanitized build has checks of its own.
option(DRAVIK_HARDENING "Compile and link with the hardening flags of dpkg-buildflags" ON)

if(DRAVIK_HARDENING AND NOT DRAVIK_SANITIZE)
    find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
    # Every hardening feature, bindnow included; no path maps, so that debug information names
    # the real source files.
    set(dravik_buildflags_env
        "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath")
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env ${dravik_buildflags_env} ${DPKG_BUILDFLAGS} --get ${kind}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        # The build type chooses the optimisation and the debug information.
        list(FILTER flags EXCLUDE REGEX "^-(O.*|g)$")
        set(dravik_${kind} ${flags})
    endforeach()
    set(optimised $<NOT:$<CONFIG:Debug>>)
    add_compile_options("$<${optimised}:${dravik_CPPFLAGS};${dravik_CXXFLAGS}>")
    add_link_options("$<${optimised}:${dravik_LDFLAGS}>")
    message(STATUS "Hardening: ${dravik_CPPFLAGS} ${dravik_CXXFLAGS} ${dravik_LDFLAGS}")
endif()
