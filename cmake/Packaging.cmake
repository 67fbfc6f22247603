# The Debian package, built with `cpack -G DEB` from a Release build configured
# with -DCMAKE_INSTALL_PREFIX=/usr (so that the udev rule goes to
# /usr/lib/udev/rules.d). Besides the install rules of the subsystems it adds the
# AppStream metainfo, the manual page and the package's documentation.

set(TRELVIX_PKG_DIR ${CMAKE_BINARY_DIR}/package)
string(REGEX REPLACE "^0[xX]" "" _trelvix_vendor "${TRELVIX_BUTTON_VENDOR_ID}")
string(REGEX REPLACE "^0[xX]" "" _trelvix_product "${TRELVIX_BUTTON_PRODUCT_ID}")
# The kernel writes a USB modalias's ids in upper-case hexadecimal.
string(TOUPPER "${_trelvix_vendor}" BUTTON_VENDOR_UDEV_UPPER)
string(TOUPPER "${_trelvix_product}" BUTTON_PRODUCT_UDEV_UPPER)
configure_file(${CMAKE_SOURCE_DIR}/res/org.trelvix.Trelvix.metainfo.xml
               ${TRELVIX_PKG_DIR}/org.trelvix.Trelvix.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/res/trelvix.1 ${TRELVIX_PKG_DIR}/trelvix.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog ${TRELVIX_PKG_DIR}/changelog @ONLY)

# gzip -n: no name or time stamp, so the same sources give the same bytes.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(
  OUTPUT ${TRELVIX_PKG_DIR}/trelvix.1.gz ${TRELVIX_PKG_DIR}/changelog.gz
  COMMAND ${GZIP_EXECUTABLE} -9nkf ${TRELVIX_PKG_DIR}/trelvix.1 ${TRELVIX_PKG_DIR}/changelog
  DEPENDS ${TRELVIX_PKG_DIR}/trelvix.1 ${TRELVIX_PKG_DIR}/changelog
  COMMENT "Compressing the manual page and the changelog")
add_custom_target(trelvix_package_docs ALL DEPENDS ${TRELVIX_PKG_DIR}/trelvix.1.gz ${TRELVIX_PKG_DIR}/changelog.gz)

install(FILES ${TRELVIX_PKG_DIR}/org.trelvix.Trelvix.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${TRELVIX_PKG_DIR}/trelvix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TRELVIX_PKG_DIR}/changelog.gz cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/trelvix)

# A stripped install (cpack's) drops the compilers' version strings too, as
# Debian's own packages do; CMake's strip keeps the .comment section.
if(CMAKE_STRIP)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/trelvix\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
endif()

set(CPACK_PACKAGE_NAME trelvix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Trelvix developers")
set(CPACK_PACKAGE_CONTACT "Trelvix developers <trelvix@trelvix.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live view and still pictures from a USB microscope camera")
set(CPACK_PACKAGE_DESCRIPTION
    "Trelvix shows the live video of a handheld USB microscope camera, takes
still pictures with a click or with the microscope's capture button, keeps a
comment with each picture and shows two pictures side by side for comparison.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so shlibdeps cannot see them: the Qt platform plug-in for
# X11, v4l2src/jpegdec/imagefreeze/matroskamux (good), videoconvertscale/
# videotestsrc/appsink (base), x264enc for recordings (ugly).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-ugly")
# Recommends and Suggests: one list(APPEND) per package, each with its reason;
# joined into the control fields before CPack is included.
set(TRELVIX_DEB_RECOMMENDS)
set(TRELVIX_DEB_SUGGESTS)
# Japanese comments and captions need a CJK font; it is a 90 MB install, which
# only the users who write them want.
list(APPEND TRELVIX_DEB_SUGGESTS fonts-noto-cjk)
# On a Wayland session the program is a Wayland client through Qt's Wayland
# platform plug-in; without it, it falls back to Xwayland where there is one.
list(APPEND TRELVIX_DEB_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/postinst
                                       ${CMAKE_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
list(JOIN TRELVIX_DEB_RECOMMENDS ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
list(JOIN TRELVIX_DEB_SUGGESTS ", " CPACK_DEBIAN_PACKAGE_SUGGESTS)
set(CPACK_GENERATOR DEB)
include(CPack)
