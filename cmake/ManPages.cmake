# quorlin_man_page(NAME): resources/man/NAME.1.in with the project's version filled in, compressed
# as Debian wants it (gzip -9, no name or time stamp), installed into the man1 section.
include_guard(GLOBAL)
find_program(QUORLIN_GZIP gzip REQUIRED)

function(quorlin_man_page name)
  set(page ${CMAKE_BINARY_DIR}/man/${name}.1)
  configure_file(${PROJECT_SOURCE_DIR}/resources/man/${name}.1.in ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
                     COMMAND ${QUORLIN_GZIP} -9 -n -k -f ${page}
                     DEPENDS ${page}
                     COMMENT "Compressing the manual page ${name}(1)"
                     VERBATIM)
  add_custom_target(${name}-man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
