# Where an install puts each part (GNUInstallDirs, all relative to the
# prefix), and the files that carry the project's version to hosts.
#   bin/                                   the ledger program
#   <libdir>/sales-ledger/modules/PGMS/... the module root
#   include/                               sales_ledger.h, sales_ledger_version.h
#   share/sales-ledger/                    copybooks/, schema/, examples/, VERSION
#   share/doc/<package>/                   each package's docs (README.md with the
#                                          program, host-guide.md with the kit)
#   <libdir>/pkgconfig/, <libdir>/cmake/SalesLedger/  the package files
# <libdir> is lib/<multiarch> on Debian. Each file belongs to one install
# component, which is one Debian package: modules (the nine modules),
# standins (our stand-ins for the host's modules, which a real host does not
# install), dev (the kit: header, copybooks, package files, examples, schema)
# and program (the ledger program).
set(SALES_LEDGER_PACKAGE_modules sales-ledger-modules)
set(SALES_LEDGER_PACKAGE_standins sales-ledger-standins)
set(SALES_LEDGER_PACKAGE_dev sales-ledger-dev)
set(SALES_LEDGER_PACKAGE_program sales-ledger)
set(SALES_LEDGER_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/sales-ledger/modules)
set(SALES_LEDGER_DATA_DIR ${CMAKE_INSTALL_DATADIR}/sales-ledger)
set(SALES_LEDGER_COPYBOOK_DIR ${SALES_LEDGER_DATA_DIR}/copybooks)
set(SALES_LEDGER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/SalesLedger)
set(SALES_LEDGER_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
foreach(dir BIN LIB INCLUDE DATA)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}DIR}")
    message(FATAL_ERROR "CMAKE_INSTALL_${dir}DIR must be relative to the prefix: the installed tree is relocatable")
  endif()
endforeach()

# The module root of an installed program, relative to the directory of the
# program itself, so a copied or unpacked tree finds its own modules.
file(RELATIVE_PATH SALES_LEDGER_MODULES_FROM_BIN /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${SALES_LEDGER_MODULE_DIR})

# The version, for hosts: C macros, a COBOL copybook and a plain file.
set(SALES_LEDGER_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/include)
set(SALES_LEDGER_GENERATED_COPYBOOKS ${CMAKE_BINARY_DIR}/copybooks)
configure_file(${PROJECT_SOURCE_DIR}/kit/include/sales_ledger_version.h.in
               ${SALES_LEDGER_GENERATED_INCLUDE}/sales_ledger_version.h @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/kit/copybooks/VERSION.cpy.in ${SALES_LEDGER_GENERATED_COPYBOOKS}/VERSION.cpy @ONLY)

# The statuses, for hosts and for the modules and program that write and tell
# them: C constants and the level-88 names of the copybooks of the fields
# that hold them.
include(${CMAKE_CURRENT_LIST_DIR}/statuses.cmake)
sales_ledger_statuses(${PROJECT_SOURCE_DIR}/kit/statuses.txt ${SALES_LEDGER_GENERATED_INCLUDE}/sales_ledger_status.h)
set(SALES_LEDGER_STATUS_COPYBOOKS)
foreach(copybook INVPOSTG ACMAPGET ACUSECHK)
  configure_file(${PROJECT_SOURCE_DIR}/kit/copybooks/${copybook}.cpy.in ${SALES_LEDGER_GENERATED_COPYBOOKS}/${copybook}.cpy
                 @ONLY)
  list(APPEND SALES_LEDGER_STATUS_COPYBOOKS ${SALES_LEDGER_GENERATED_COPYBOOKS}/${copybook}.cpy)
endforeach()
add_library(kitstatuses INTERFACE)
target_include_directories(kitstatuses INTERFACE ${SALES_LEDGER_GENERATED_INCLUDE})
file(WRITE ${CMAKE_BINARY_DIR}/VERSION "${PROJECT_VERSION}\n")
# The header and copybook folders a host program of this build compiles with.
set(SALES_LEDGER_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/kit/include ${SALES_LEDGER_GENERATED_INCLUDE})
set(SALES_LEDGER_COPYBOOK_DIRS ${PROJECT_SOURCE_DIR}/kit/copybooks ${SALES_LEDGER_GENERATED_COPYBOOKS})

install(FILES ${PROJECT_SOURCE_DIR}/kit/include/sales_ledger.h ${SALES_LEDGER_GENERATED_INCLUDE}/sales_ledger_version.h
              ${SALES_LEDGER_GENERATED_INCLUDE}/sales_ledger_status.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/kit/copybooks/ DESTINATION ${SALES_LEDGER_COPYBOOK_DIR} COMPONENT dev
        FILES_MATCHING PATTERN "*.cpy")
install(FILES ${SALES_LEDGER_GENERATED_COPYBOOKS}/VERSION.cpy ${SALES_LEDGER_STATUS_COPYBOOKS}
        DESTINATION ${SALES_LEDGER_COPYBOOK_DIR} COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/VERSION DESTINATION ${SALES_LEDGER_DATA_DIR} COMPONENT modules)
install(FILES ${PROJECT_SOURCE_DIR}/kit/docs/host-guide.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${SALES_LEDGER_PACKAGE_dev} COMPONENT dev)
if(SALES_LEDGER_BUILD_TOOLS)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${SALES_LEDGER_PACKAGE_program} COMPONENT program)
endif()
