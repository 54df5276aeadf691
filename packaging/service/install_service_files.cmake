# Runs at install time, from cmake_install.cmake, for the service component: writes the systemd
# unit and the options file for the prefix being installed to, so that the unit names the
# program that was installed with it. Under /usr (the Debian package) the options file is
# /etc/default/quorvel-service; under any other prefix, <prefix>/etc/default/quorvel-service.
# Set by the caller: QUORVEL_SERVICE_FILES (this folder), QUORVEL_SCRATCH (a build-tree folder),
# QUORVEL_BINDIR (relative to the prefix).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(sysconf "/etc")
else()
    set(sysconf "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(QUORVEL_DEFAULTS_FILE "${sysconf}/default/quorvel-service")
set(QUORVEL_SERVICE_PROGRAM "${CMAKE_INSTALL_PREFIX}/${QUORVEL_BINDIR}/quorvel-service")
configure_file("${QUORVEL_SERVICE_FILES}/quorvel-service.service.in"
    "${QUORVEL_SCRATCH}/quorvel-service.service" @ONLY)
configure_file("${QUORVEL_SERVICE_FILES}/quorvel-service.default"
    "${QUORVEL_SCRATCH}/default/quorvel-service" COPYONLY)
file(INSTALL "${QUORVEL_SCRATCH}/quorvel-service.service"
    DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
file(INSTALL "${QUORVEL_SCRATCH}/default/quorvel-service" DESTINATION "${sysconf}/default")
