# The distribution's build flags, as the Debian package is built with them:
# dpkg-buildflags with every hardening feature on (format checks, fortified
# libc calls, the stack protector, a read-only relocation table bound at
# start-up; Debian's compiler makes position-independent programs already).
# The optimisation and debug-information options are left to
# CMAKE_BUILD_TYPE, the package's binary is stripped anyway.
option(TRELVIX_DISTRIBUTION_FLAGS "Compile and link with dpkg-buildflags' flags (hardening=+all), as the Debian package does" OFF)

if(TRELVIX_DISTRIBUTION_FLAGS)
  find_program(DPKG_BUILDFLAGS_EXECUTABLE dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS_EXECUTABLE)
    message(FATAL_ERROR "TRELVIX_DISTRIBUTION_FLAGS needs dpkg-buildflags (package dpkg-dev)")
  endif()
  # dpkg-buildflags maps the directory it runs in to "." in the debug
  # information and __FILE__: the source tree, so that builds reproduce.
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS_EXECUTABLE} --get ${kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE value
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(value UNIX_COMMAND "${value}")
    list(FILTER value EXCLUDE REGEX "^-(O.*|g.*)$")
    set(TRELVIX_DPKG_${kind} ${value})
  endforeach()
  message(STATUS "Distribution flags: ${TRELVIX_DPKG_CPPFLAGS} | ${TRELVIX_DPKG_CXXFLAGS} | ${TRELVIX_DPKG_LDFLAGS}")
  add_compile_options(${TRELVIX_DPKG_CPPFLAGS} "$<$<COMPILE_LANGUAGE:C>:${TRELVIX_DPKG_CFLAGS}>"
                      "$<$<COMPILE_LANGUAGE:CXX>:${TRELVIX_DPKG_CXXFLAGS}>")
  add_link_options(${TRELVIX_DPKG_LDFLAGS})
endif()
