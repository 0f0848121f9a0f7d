# Run by CPack after the (stripped) install into its staging folder: removes the sections that
# Debian's dh_strip also removes (.comment, .note), which strip itself keeps.
find_program(QUORLIN_OBJCOPY objcopy REQUIRED)
file(GLOB programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*)
foreach(program ${programs})
  execute_process(COMMAND ${QUORLIN_OBJCOPY} --remove-section=.comment --remove-section=.note ${program}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
