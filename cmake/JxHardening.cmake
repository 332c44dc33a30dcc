# The distribution's hardening flags (stack protector, fortified functions, full RELRO and
# immediate binding), taken from dpkg-buildflags as a Debian package build takes them, so
# that the programs CI tests are the programs it packages.
#
# Left out of what dpkg-buildflags gives: -g and -O (the build type decides those),
# -ffile-prefix-map (it names the folder dpkg-buildflags ran in, not the source tree), and
# -Wdate-time (the console's About box shows when it was built, on purpose). Sanitizer
# builds keep their own flags: ASan replaces the fortified functions' checks.

find_program(JX_DPKG_BUILDFLAGS dpkg-buildflags)
if(JX_DPKG_BUILDFLAGS AND JX_SANITIZE STREQUAL "")
  set(jx_hardening_default ON)
else()
  set(jx_hardening_default OFF)
endif()
option(JX_DISTRIBUTION_FLAGS "Build with the hardening flags of dpkg-buildflags" ${jx_hardening_default})

# jx_buildflags(OUT KIND): the flags dpkg-buildflags gives for KIND (CFLAGS, LDFLAGS, ...),
# as a list, without the ones this build decides itself.
function(jx_buildflags out kind)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${JX_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed; configure with -DJX_DISTRIBUTION_FLAGS=OFF")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O.*|ffile-prefix-map=.*|Wdate-time)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

if(JX_DISTRIBUTION_FLAGS)
  if(NOT JX_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "JX_DISTRIBUTION_FLAGS needs dpkg-buildflags (Debian package dpkg-dev)")
  endif()
  jx_buildflags(jx_cppflags CPPFLAGS)
  jx_buildflags(jx_cflags CFLAGS)
  jx_buildflags(jx_cxxflags CXXFLAGS)
  jx_buildflags(jx_ldflags LDFLAGS)
  # Fortified functions need an optimising build; a build without one would only be told so.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${jx_cppflags}>"
                      "$<$<COMPILE_LANGUAGE:C>:${jx_cflags}>"
                      "$<$<COMPILE_LANGUAGE:CXX>:${jx_cxxflags}>")
  add_link_options(${jx_ldflags})
  list(JOIN jx_cppflags " " jx_shown_cppflags)
  list(JOIN jx_cxxflags " " jx_shown_cxxflags)
  list(JOIN jx_ldflags " " jx_shown_ldflags)
  message(STATUS "Distribution flags: ${jx_shown_cppflags} ${jx_shown_cxxflags} ${jx_shown_ldflags}")
endif()
