# add_module(NAME DIRECTORY [NO_INSTALL] [COMPONENT c] source...): a module
# library exporting the entry NAME and nothing else, laid out at
# ${MODULE_ROOT_DIR}/DIRECTORY/NAME.so and installed under the module root of
# the install, DIRECTORY below it (unless NO_INSTALL is given), in the install
# component c (default: modules, the package of the modules).
function(add_module name directory)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "NO_INSTALL" "COMPONENT" "")
  if(NOT ARG_COMPONENT)
    set(ARG_COMPONENT modules)
  endif()
  set(sources ${ARG_UNPARSED_ARGUMENTS})
  add_library(${name} MODULE ${sources})
  target_link_libraries(${name} PRIVATE frame kitstatuses)
  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  file(WRITE ${exports} "{ global: ${name}; local: *; };\n")
  target_link_options(${name} PRIVATE "-Wl,--version-script=${exports}")
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${MODULE_ROOT_DIR}/${directory}
    LINK_DEPENDS ${exports})
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION ${SALES_LEDGER_MODULE_DIR}/${directory} COMPONENT ${ARG_COMPONENT})
  endif()
  set_property(GLOBAL APPEND PROPERTY ALL_MODULES ${name})
endfunction()

# add_engine_test(NAME SOURCES source... MODULES module...): a GoogleTest
# executable on the test bed, run by CTest one test per process. The modules
# it calls are built before it.
function(add_engine_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;MODULES")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE testbed GTest::gtest_main GTest::gmock)
  if(ARG_MODULES)
    add_dependencies(${name} ${ARG_MODULES})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
