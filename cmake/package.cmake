# The package files a host build finds the kit with (pkg-config and
# find_package(SalesLedger)), both relocatable: they locate the prefix from
# their own place in the installed tree. And the Debian package (cpack -G DEB).
include(CMakePackageConfigHelpers)

# sales-ledger.pc: ${pcfiledir} is the installed pkgconfig folder.
file(RELATIVE_PATH SALES_LEDGER_PC_PREFIX /prefix/${SALES_LEDGER_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" SALES_LEDGER_PC_PREFIX "${SALES_LEDGER_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/sales-ledger.pc.in ${CMAKE_BINARY_DIR}/sales-ledger.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/sales-ledger.pc DESTINATION ${SALES_LEDGER_PKGCONFIG_DIR})

configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/SalesLedgerConfig.cmake.in ${CMAKE_BINARY_DIR}/SalesLedgerConfig.cmake
  INSTALL_DESTINATION ${SALES_LEDGER_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR SALES_LEDGER_MODULE_DIR SALES_LEDGER_COPYBOOK_DIR SALES_LEDGER_DATA_DIR)
# A host built for one major version works with every later minor version.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/SalesLedgerConfigVersion.cmake VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/SalesLedgerConfig.cmake ${CMAKE_BINARY_DIR}/SalesLedgerConfigVersion.cmake
        DESTINATION ${SALES_LEDGER_CMAKE_DIR})

# The Debian package: everything `cmake --install` puts under /usr, stripped.
# Its dependencies are the libraries it links (unixODBC's among them), found
# by dpkg-shlibdeps; the ODBC drivers of the
# engines it speaks to are recommended, GnuCOBOL (for COBOL hosts) suggested.
set(CPACK_PACKAGE_NAME sales-ledger)
set(CPACK_PACKAGE_VENDOR "Sales ledger maintainers")
set(CPACK_PACKAGE_CONTACT "Sales ledger maintainers <sales-ledger@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqliteodbc, odbc-postgresql")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnucobol3")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Back-end modules that post sales invoices to the ledger, keep the accounts of\n"
    "sales items and purge items, called by host programs through ODBC. With the\n"
    "ledger program, a C header, COBOL copybooks and example hosts.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_GENERATOR DEB)
include(CPack)
