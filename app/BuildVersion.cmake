# Writes OUT, a header with BRAVELKO_BUILD_STATE: `git describe` of the
# source tree at build time, or VERSION where the sources are no git tree
# (a release archive). The file changes only when the text does, so that an
# unchanged state rebuilds nothing.
set(state "${VERSION}")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE}" describe --tags --always --dirty
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND NOT described STREQUAL "")
    set(state "${VERSION} (${described})")
  endif()
endif()
file(WRITE "${OUT}.new" "#pragma once\n#define BRAVELKO_BUILD_STATE \"${state}\"\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
