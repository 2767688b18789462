# Every compilation hands its assembly to the assembler through a pipe, never through a file in
# TMPDIR: a small temporary folder then limits only what the tests write, however many compile at once.
add_compile_options(-pipe)

# Flags for our own code only; dependencies keep their own.
add_library(es_warnings INTERFACE)
target_compile_options(es_warnings INTERFACE
  -Wall -Wextra -Werror -Wno-multichar -ffp-contract=off -fno-fast-math)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(es_warnings INTERFACE -Wno-four-char-constants)
endif()
