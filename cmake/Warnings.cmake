# Our own targets build with warnings as errors. No -Wpedantic: VD_TRY uses statement
# expressions, as GCC and Clang both support.
function(verdalis_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough -Werror)
endfunction()
