# Warning flags shared by every target of the project.
function(quorlin_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast
    -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough -Wcast-qual
    $<$<BOOL:${QUORLIN_WERROR}>:-Werror>)
endfunction()
