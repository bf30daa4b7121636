# A build that may be packaged (not Debug, not sanitized) takes Debian's
# hardening flags from dpkg-buildflags, with every hardening feature on:
# fortified functions, stack protector, PIE, read-only relocations bound at
# load time (bindnow). The optimisation and debug flags stay the build
# type's. Sources and build tree are named "." in debug info and __FILE__,
# so no installed file names the machine it was built on.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: built without Debian's hardening flags")
  return()
endif()
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get
                          ${kind} OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-g$|^-O[0-9sg]?$|^-ffile-prefix-map=")
  set(DEB_${kind} ${flags})
endforeach()
add_compile_options(${DEB_CPPFLAGS} "$<$<COMPILE_LANGUAGE:C>:${DEB_CFLAGS}>" "$<$<COMPILE_LANGUAGE:CXX>:${DEB_CXXFLAGS}>"
                    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
add_link_options(${DEB_LDFLAGS})
include(CheckPIESupported)
check_pie_supported()
