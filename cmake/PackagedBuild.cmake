# Run by CPack before it makes the package: only a Release build without the poison pattern or the
# sanitizers is packaged (the pattern fills every pixel buffer, the sanitizers slow everything down,
# and the other build types optimise less or keep the assertions).
if(NOT CPACK_QUORLIN_BUILD_TYPE STREQUAL "Release" OR CPACK_QUORLIN_POISON_PIXELS OR CPACK_QUORLIN_SANITIZE)
  message(FATAL_ERROR "The package is made from a Release build without the poison pattern or sanitizers; "
                      "this folder is configured as '${CPACK_QUORLIN_BUILD_TYPE}' (poison pattern "
                      "${CPACK_QUORLIN_POISON_PIXELS}, sanitizers ${CPACK_QUORLIN_SANITIZE}). Use build-release/.")
endif()
