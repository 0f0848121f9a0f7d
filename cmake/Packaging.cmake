# Debian package of both programs (quorlin-studio, quorlin-batch) with the desktop entry, the icon,
# the AppStream metainfo, the manual pages and the shell completions: `cpack -G DEB` in a build
# folder configured as Release (build-release/). scripts/check-package builds it with Debian's build
# flags and checks it.
include_guard(GLOBAL)

set(CPACK_PACKAGE_NAME quorlin-watermark-pro)
set(CPACK_PACKAGE_VENDOR "Quorlin")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch photo watermarking studio")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pick a folder of photos, a logo and a place for the results, choose where
the logo goes, how wide and how opaque it is, and watch a live preview. A
batch writes every photo as a lossless 8-bit PNG that keeps its colour
profile and drops camera and location metadata; each PNG is reopened and
verified before it gets its name. A CSV quality-control report, contact
sheets and a processing summary close the batch. Originals are only read.

This package holds the desktop studio (quorlin-studio) and the command-line
tool (quorlin-batch), which runs the same engine in scripts and can split a
large batch over the jobs of a cluster and merge the results.")
set(CPACK_PACKAGE_CONTACT "Quorlin <support@quorlin.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps, but for libheif, which the programs load only when they
# meet a HEIF file (image/codecs/heif_library.cpp), and the text libraries of the preview sheets,
# which they load with the fonts (batch/text_libraries.cpp). The preview sheets' labels need a sans-serif
# font, which nothing links to. Qt's xcb platform plugin and its libraries come with libqt6gui6; on a Wayland
# session the native plugin is better but not needed (Qt falls back to XWayland).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-dejavu-core, libheif1 (>= ${HEIF_VERSION}), libcairo2 (>= ${TEXT_DEPS_cairo_VERSION}), \
libpango-1.0-0 (>= ${TEXT_DEPS_pangocairo_VERSION}), libpangocairo-1.0-0 (>= ${TEXT_DEPS_pangocairo_VERSION}), \
libfontconfig1 (>= ${TEXT_DEPS_fontconfig_VERSION})")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_STRIP_FILES ON)
# The package holds the fast build users run: Release (optimised, assertions off), no poison pattern,
# no sanitizer. PackagedBuild.cmake refuses to package a build folder configured otherwise.
set(CPACK_QUORLIN_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
set(CPACK_QUORLIN_POISON_PIXELS "${QUORLIN_POISON_PIXELS}")
set(CPACK_QUORLIN_SANITIZE "${QUORLIN_SANITIZE}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackagedBuild.cmake ${CMAKE_CURRENT_LIST_DIR}/DebianStrip.cmake)

# What Debian asks of every package: the copyright file and, for a native package, the changelog
# (compressed, without name or time stamp).
set(QUORLIN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
find_program(QUORLIN_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
                   COMMAND ${QUORLIN_GZIP} -9 -n -k -f ${CMAKE_BINARY_DIR}/debian/changelog
                   DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
                   VERBATIM)
add_custom_target(quorlin-debian-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${QUORLIN_DOC_DIR})

include(CPack)
