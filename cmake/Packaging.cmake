# Debian packages, one per deliverable, so that a postrake user does not pull in Qt:
#   postrake           postrake, its manual page and the schema of its document
#   dialkick           dialkick and its manual page
#   vellumora-sniffer  VellumoraSniffer, vellumora-port, their manual pages and the port's
#                      D-Bus service file
# Each folder's CMakeLists.txt installs its files into the component of the same name; this
# file adds the copyright file and the changelog to each and describes the packages. Build
# them in a configured and built folder with: cpack -G DEB
# (scripts/package.sh does all of it on a fresh machine).

set(VELLUMORA_PACKAGE_MAINTAINER "Vellumora tools developers <tools@vellumora.example>"
  CACHE STRING "The Maintainer field of the Debian packages")

set(vellumora_packages postrake)
if(VELLUMORA_QT)
  list(APPEND vellumora_packages dialkick vellumora-sniffer)
endif()

# The changelog is history: its newest entry must name the version that project() sets, so a
# new version cannot be packaged without an entry that says what changed.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${changelog} changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^vellumora \\(([^)]+)\\) ")
  message(FATAL_ERROR "${changelog}: the first line is no changelog entry: ${changelog_head}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${changelog}: the newest entry is version ${CMAKE_MATCH_1}, the project "
    "is version ${PROJECT_VERSION}; add an entry for ${PROJECT_VERSION}")
endif()
# Compressed as Debian wants it: the best compression, no time stamp.
set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${CMAKE_COMMAND} -E copy ${changelog} ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${changelog}
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(packaging_changelog ALL DEPENDS ${changelog_gz})

foreach(package IN LISTS vellumora_packages)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellumora)
set(CPACK_PACKAGE_VENDOR "Vellumora tools developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The service file's install code reads CMAKE_INSTALL_PREFIX to name the program, so the
# staging folder must come in through DESTDIR and the prefix stay /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
# Release builds carry debugging information; the packages do not.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_COMPONENTS_ALL ${vellumora_packages})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELLUMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Depends from the libraries the programs link (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_POSTRAKE_PACKAGE_NAME postrake)
set(CPACK_DEBIAN_POSTRAKE_PACKAGE_SECTION mail)
# The server's certificate is checked against the system's trust store.
set(CPACK_DEBIAN_POSTRAKE_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_POSTRAKE_DESCRIPTION [[export an IMAP inbox to one XML document
postrake logs in to an IMAP server, reads every message in the account's
inbox and writes the headers, status flags, addresses, attachment list and
body text of every message into one XML export document. It speaks TLS and
checks the server's certificate against the system's trust store.

The package includes the XML Schema of the export document.]])

# Both Qt programs talk to services on the D-Bus session bus.
set(session_bus "default-dbus-session-bus | dbus-session-bus")

set(CPACK_DEBIAN_DIALKICK_PACKAGE_NAME dialkick)
set(CPACK_DEBIAN_DIALKICK_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DIALKICK_PACKAGE_RECOMMENDS "${session_bus}")
set(CPACK_DEBIAN_DIALKICK_DESCRIPTION [[ask the desktop's telephony service to dial a number
dialkick hands a telephone number and the name of the called party to the
telephony service on the D-Bus session bus (org.vellumora.Telephony) and
ends without waiting for the call.

It is one of the Vellumora tools delivered around the Vellumora printer
product.]])

set(CPACK_DEBIAN_VELLUMORA-SNIFFER_PACKAGE_NAME vellumora-sniffer)
set(CPACK_DEBIAN_VELLUMORA-SNIFFER_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_VELLUMORA-SNIFFER_PACKAGE_RECOMMENDS "${session_bus}")
set(CPACK_DEBIAN_VELLUMORA-SNIFFER_DESCRIPTION [[log the end of every Vellumora print document
VellumoraSniffer is a small window that listens to the Vellumora printer
port on the D-Bus session bus and writes one line per finished print
document to a log file in the temporary folder. Started with a name, it
serves as a one-shot probe that logs one document and quits.

The printer product itself is not available on Linux, so the package also
ships vellumora-port, a stand-in port that turns the files put into a spool
folder into print documents, and the D-Bus service file that lets the
session bus start it on demand.]])

include(CPack)
