# Host modules called by the posting run, each at the file its module path
# names. Those that run statements share the prepared-statement helper and
# the posting run library (one instance per process, next to the modules).
set(posting_host ${CMAKE_CURRENT_SOURCE_DIR}/posting)

add_library(postinghostrun SHARED ${posting_host}/posting_run.cpp)
target_link_libraries(postinghostrun PRIVATE ODBC::ODBC)
target_include_directories(postinghostrun PRIVATE $<TARGET_PROPERTY:frame,INTERFACE_INCLUDE_DIRECTORIES>)
# Inside the module root, so a copy of the whole root keeps working.
set_target_properties(postinghostrun PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${MODULE_ROOT_DIR}/lib)
install(TARGETS postinghostrun LIBRARY DESTINATION ${SALES_LEDGER_MODULE_DIR}/lib)

function(add_posting_host_module name directory)
  add_host_module(${name} ${directory} ${ARGN})
  target_link_libraries(${name} PRIVATE postinghostrun ODBC::ODBC)
  # Modules at PGMS/ and PGMS/<kind>/ find the run library in the root's lib/,
  # relative to themselves, in the build tree and wherever the root is copied.
  set_target_properties(${name} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN/../lib;$ORIGIN/../../lib")
endfunction()

add_host_module(CLOCKGET PGMS ${posting_host}/CLOCKGET.cpp)
add_posting_host_module(PRECHECK PGMS/CRI ${posting_host}/PRECHECK.cpp ${posting_host}/prepared.cpp)
target_link_libraries(PRECHECK PRIVATE postingrecord)
add_host_module(FILERRDL PGMS ${posting_host}/FILERRDL.cpp)
add_posting_host_module(PERIODUP PGMS/UPD ${posting_host}/PERIODUP.cpp ${posting_host}/prepared.cpp)
add_posting_host_module(FILEDROP PGMS ${posting_host}/FILEDROP.cpp)
add_host_module(AMTPARSE PGMS ${posting_host}/AMTPARSE.cpp)
add_posting_host_module(HDRFLAGU PGMS/UPD ${posting_host}/HDRFLAGU.cpp ${posting_host}/prepared.cpp)
target_link_libraries(HDRFLAGU PRIVATE postingrecord)
add_posting_host_module(ACCTLOOK PGMS/CRI ${posting_host}/ACCTLOOK.cpp ${posting_host}/prepared.cpp)
add_host_module(HISTTEXT PGMS/CRI ${posting_host}/HISTTEXT.cpp)
add_posting_host_module(ENTRYINS PGMS/INS ${posting_host}/ENTRYINS.cpp ${posting_host}/chart.cpp
                        ${posting_host}/prepared.cpp)

add_engine_test(posting_host_test SOURCES ${CMAKE_SOURCE_DIR}/tests/posting_host_test.cpp
  MODULES CLOCKGET PRECHECK FILERRDL PERIODUP FILEDROP AMTPARSE HDRFLAGU ACCTLOOK HISTTEXT ENTRYINS SQLERRDL)
