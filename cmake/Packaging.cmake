# Debian packages of the install, split the way Debian splits a library:
#   libpelmora1     the shared library (libpelmora.so.1.1.0 and its SONAME link)
#   libpelmora-dev  headers, the libpelmora.so link, pelmora.pc, the CMake package
#   tarvik          the programs, Tarvik's desktop entry and icon, transducer.regs, README
#   pelmora-gateway the gateway daemon, its systemd unit and a sample configuration
#                   (install component "gateway")
# Each package is one install component. Run through scripts/package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_VERSION ${PELMORA_VERSION})
set(CORVANE_PACKAGE_MAINTAINER "Corvane developers <corvane@localhost>" CACHE STRING
    "Maintainer field of the Debian packages (name <address>)")
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Packaged programs and the library are stripped (cmake --install --strip gives the same files).
set(CPACK_STRIP_FILES ON)
# Run-time dependencies from the binaries themselves (dpkg-shlibdeps, package dpkg-dev);
# dependencies between our own packages at the exact version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# libpelmora1 tells dpkg-shlibdeps of other packages what to depend on (shlibs), and has
# the loader's cache refreshed through dpkg's ldconfig trigger, with no maintainer scripts.
# cpack would otherwise write a postinst and postrm that run ldconfig themselves.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBPELMORA1_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/triggers
  ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
  ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The empty postinst and postrm above only keep cpack from writing ldconfig calls; they
# are taken out of the made package.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/drop-empty-scripts.cmake)

set(CPACK_DEBIAN_LIBPELMORA1_PACKAGE_NAME libpelmora1)
set(CPACK_DEBIAN_LIBPELMORA1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBPELMORA-DEV_PACKAGE_NAME libpelmora-dev)
set(CPACK_DEBIAN_LIBPELMORA-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TARVIK_PACKAGE_NAME tarvik)
set(CPACK_DEBIAN_TARVIK_PACKAGE_SECTION electronics)
# The acceptance report's PDF is set in DejaVu Sans, for its Cyrillic: a font that no
# binary names, so dpkg-shlibdeps cannot find it.
set(CPACK_DEBIAN_TARVIK_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_GATEWAY_PACKAGE_NAME pelmora-gateway)
set(CPACK_DEBIAN_GATEWAY_PACKAGE_SECTION net)

include(CPack)

# Descriptions: a synopsis line, then lines of at most 79 characters.
cpack_add_component(libpelmora1
  DISPLAY_NAME "Pelmora library"
  DESCRIPTION "Modbus and IEC 60870-5-101 masters for measuring transducers (library)
Pelmora polls electrical measuring transducers over RS-485 by Modbus RTU,
Modbus ASCII and IEC 60870-5-101 and turns their raw register bytes into
physical values (voltages, currents, powers, frequency). This package holds
the shared library that host programs load or link.")
cpack_add_component(libpelmora-dev
  DISPLAY_NAME "Pelmora development files"
  DESCRIPTION "Modbus and IEC 60870-5-101 masters for measuring transducers (headers)
Pelmora polls electrical measuring transducers over RS-485 by Modbus RTU,
Modbus ASCII and IEC 60870-5-101 and turns their raw register bytes into
physical values. This package holds the headers, the pkg-config file
pelmora.pc and the CMake package Pelmora (imported target Pelmora::pelmora)
for building host programs."
  DEPENDS libpelmora1)
cpack_add_component(tarvik
  DISPLAY_NAME "Tarvik and the Pelmora tools"
  DESCRIPTION "configurator of the RS-485 interface module of measuring transducers
Tarvik reads, edits, saves and writes the configuration of the RS-485
interface module of an electrical measuring transducer over a serial port.
With it come pelmora-poll (polls a transducer through the Pelmora library),
transducer-sim and module-sim (a simulated transducer and module on a
pseudo-terminal), line-sim (pseudo-terminals joined as an RS-485 line of a
master and devices, with USB adapters), tarvik-dat (prints a configuration
file) and tarvik-cli (reads, writes, checks and monitors modules from the
command line)."
  DEPENDS libpelmora1)
cpack_add_component(gateway
  DISPLAY_NAME "Pelmora gateway"
  DESCRIPTION "measuring transducers on RS-485 lines to MQTT, Modbus TCP and Prometheus
pelmora-gateway polls the measuring transducers of one or more RS-485 lines
through the Pelmora library, each line on a thread of its own, and hands
every poll on: to an MQTT broker as JSON (kept on disk while the broker is
away), to SCADA as Modbus TCP registers, and to Prometheus as metrics. It
comes with a systemd unit (a sandboxed service with the watchdog) and a
sample configuration in /usr/share/doc/pelmora-gateway/examples."
  DEPENDS libpelmora1)

# Each package's usr/share/doc/<package>: the copyright (machine-readable; the one place
# that states the licence) and the changelog, gzipped as Debian keeps it. The changelog's
# newest entry names the package version; the install test compares the two.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
  COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
  COMMENT "Debian changelog")
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
foreach(entry libpelmora1 libpelmora-dev tarvik gateway:pelmora-gateway)  # component[:package]
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry -1 package)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
