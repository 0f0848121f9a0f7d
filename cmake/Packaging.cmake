# Debian package of both programs (quorlin-studio, quorlin-batch) with the desktop entry, the icon
# and the AppStream metainfo: `cpack -G DEB` in a configured build folder.
include_guard(GLOBAL)

set(CPACK_PACKAGE_NAME quorlin-watermark-pro)
set(CPACK_PACKAGE_VENDOR "Quorlin")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Batch photo watermarking studio")
set(CPACK_PACKAGE_DESCRIPTION
    "Watermarks a folder of photos with a logo into verified lossless PNGs, with a QC report, contact sheets and a summary.")
set(CPACK_PACKAGE_CONTACT "Quorlin <support@quorlin.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Qt platform plugins (xcb, wayland) are loaded at run time, so shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, qt6-qpa-plugins")
set(CPACK_STRIP_FILES ON)
include(CPack)
