# A manual page for every installed program, made from its --help and --version at build time
# with help2man, so that a page can never fall behind its program. Installed compressed under
# share/man/man1.
option(JX_BUILD_MANPAGES "Make the manual pages (needs help2man)" ON)

# jx_man_page(TARGET DESCRIPTION [VERSION_STRING])
# TARGET's page, named after the program. A program without --version gets VERSION_STRING.
function(jx_man_page target description)
  if(NOT JX_BUILD_MANPAGES)
    return()
  endif()
  find_program(JX_HELP2MAN help2man REQUIRED)
  set(page ${PROJECT_BINARY_DIR}/man/${target}.1)
  set(version_option)
  if(ARGC GREATER 2)
    set(version_option --version-string=${ARGV2})
  endif()
  # Called by name from its own folder, so that the page's synopsis shows the bare name; the
  # Qt programs answer --help without a display. In a sanitizer build, what the libraries keep
  # until exit is no reason to fail the page.
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${target}>:$ENV{PATH}"
            QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            ${JX_HELP2MAN} --no-info --section=1 "--name=${description}" ${version_option}
            --output=${page} ${target}
    COMMAND gzip -n -9 -f ${page}
    DEPENDS ${target}
    COMMENT "Making the manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
