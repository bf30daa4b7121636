# The package files a host build finds the kit with (pkg-config and
# find_package(SalesLedger)), both relocatable: they locate the prefix from
# their own place in the installed tree. And the Debian package (cpack -G DEB).
include(CMakePackageConfigHelpers)

# sales-ledger.pc: ${pcfiledir} is the installed pkgconfig folder. Its
# --cflags --libs compile and link a host as it is: the header, unixODBC's
# odbc.pc and what dlopen needs. sales-ledger-cobol.pc adds the copybooks'
# folder, for cobc.
file(RELATIVE_PATH SALES_LEDGER_PC_PREFIX /prefix/${SALES_LEDGER_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" SALES_LEDGER_PC_PREFIX "${SALES_LEDGER_PC_PREFIX}")
set(SALES_LEDGER_PC_DL)
foreach(library ${CMAKE_DL_LIBS})
  string(APPEND SALES_LEDGER_PC_DL " -l${library}")
endforeach()
string(STRIP "${SALES_LEDGER_PC_DL}" SALES_LEDGER_PC_DL)
foreach(pc sales-ledger sales-ledger-cobol)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${pc}.pc DESTINATION ${SALES_LEDGER_PKGCONFIG_DIR} COMPONENT dev)
endforeach()

configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/SalesLedgerConfig.cmake.in ${CMAKE_BINARY_DIR}/SalesLedgerConfig.cmake
  INSTALL_DESTINATION ${SALES_LEDGER_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR SALES_LEDGER_MODULE_DIR SALES_LEDGER_COPYBOOK_DIR SALES_LEDGER_DATA_DIR)
# A host built for one major version works with every later minor version.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/SalesLedgerConfigVersion.cmake VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/SalesLedgerConfig.cmake ${CMAKE_BINARY_DIR}/SalesLedgerConfigVersion.cmake
        DESTINATION ${SALES_LEDGER_CMAKE_DIR} COMPONENT dev)

# The Debian packages (cpack -G DEB), one per install component, versioned
# <version>-1, each with the project's copyright in the machine-readable
# format, its changelog and the commented lintian overrides of what is
# deliberate. Their library dependencies are found by
# dpkg-shlibdeps; the packages among themselves require the same version.
set(SALES_LEDGER_DEB_VERSION ${PROJECT_VERSION}-1)
find_program(GZIP gzip REQUIRED)
string(TIMESTAMP SALES_LEDGER_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(debian ${CMAKE_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${debian}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${debian}/changelog @ONLY)
execute_process(COMMAND ${GZIP} -9nc ${debian}/changelog OUTPUT_FILE ${debian}/changelog.Debian.gz
                COMMAND_ERROR_IS_FATAL ANY)

set(SALES_LEDGER_COMPONENTS modules standins dev)
if(SALES_LEDGER_BUILD_TOOLS)
  list(APPEND SALES_LEDGER_COMPONENTS program)
endif()
foreach(component ${SALES_LEDGER_COMPONENTS})
  set(package ${SALES_LEDGER_PACKAGE_${component}})
  install(FILES ${debian}/copyright ${debian}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME ${package} COMPONENT ${component})
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
endforeach()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The sales ledger authors")
# Empty: each package's synopsis is the first line of its own description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "${SALES_LEDGER_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${SALES_LEDGER_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${PROJECT_NAME})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SALES_LEDGER_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(same "(= ${SALES_LEDGER_DEB_VERSION})")

set(CPACK_DEBIAN_MODULES_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_MODULES_DESCRIPTION
    "sales ledger modules: invoice posting, item accounts, purges\n"
    "Nine back-end modules that a host program calls through ODBC on its own\n"
    "connection: INVPOSTG posts the sales invoices of a period to the ledger,\n"
    "ACMAPINS, ACMAPUPD, ACMAPDEL and ACMAPGET keep the accounts of sales items,\n"
    "ACUSECHK tells whether a ledger account is in use, and SALEPURG, TAXCPURG\n"
    "and PRODPURG remove items with what depends on them.")
set(CPACK_DEBIAN_MODULES_PACKAGE_SUGGESTS "${SALES_LEDGER_PACKAGE_dev}")

set(CPACK_DEBIAN_STANDINS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_STANDINS_PACKAGE_DEPENDS "${SALES_LEDGER_PACKAGE_modules} ${same}")
set(CPACK_DEBIAN_STANDINS_DESCRIPTION
    "sales ledger modules: stand-ins for the host application's modules\n"
    "The modules that the sales ledger modules call in their host application\n"
    "(diagnostics, clock, posting check, ledger entry insert, dependent deletes),\n"
    "each doing what the calling module relies on, for the ledger program and the\n"
    "example hosts. A host application that brings its own modules does not\n"
    "install this package.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${SALES_LEDGER_PACKAGE_modules} ${same}, unixodbc-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "${SALES_LEDGER_PACKAGE_standins}, gnucobol3")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "sales ledger modules: kit for host programs in C and COBOL\n"
    "The C header and the COBOL copybooks of every module entry and of the\n"
    "posting parameter record, the statuses by name, pkg-config and CMake\n"
    "package files, the schema of the tables, the host guide and two example\n"
    "hosts.")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS
    "${SALES_LEDGER_PACKAGE_modules} ${same}, ${SALES_LEDGER_PACKAGE_standins} ${same}")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "libsqliteodbc, odbc-postgresql")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "sales ledger: post sales invoices to the ledger\n"
    "The ledger program calls the sales ledger modules as the host application\n"
    "does, on an embedded SQLite file or a PostgreSQL database, and tells in\n"
    "words what happened: it posts periods, keeps item accounts, purges, closes\n"
    "and reopens periods, and shows balances, entries and the audit trail.")
# Each description's first line is the package's synopsis.
foreach(component ${SALES_LEDGER_COMPONENTS})
  string(TOUPPER ${component} COMPONENT)
  string(REPLACE ";" "" CPACK_DEBIAN_${COMPONENT}_DESCRIPTION "${CPACK_DEBIAN_${COMPONENT}_DESCRIPTION}")
endforeach()
set(CPACK_GENERATOR DEB)
include(CPack)
