# Installation (cmake --install) and the Debian package (make package, CPack).
# The id below names the desktop entry, the AppStream metadata and the icon, and is the
# window's application id (QGuiApplication::setDesktopFileName in the host).
include(GNUInstallDirs)
set(QUORLIN_APP_ID "app.quorlin.Quorlin")
set(_desktop "${CMAKE_SOURCE_DIR}/assets/desktop")

install(TARGETS quorlin quorlin-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# share/quorlin: what the program reads at run time (it finds it from bin/ as ../share/quorlin).
install(DIRECTORY ${QUORLIN_ASSETS_DIR}/config ${QUORLIN_ASSETS_DIR}/locales ${QUORLIN_ASSETS_DIR}/icons
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quorlin)

install(FILES ${_desktop}/${QUORLIN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_desktop}/${QUORLIN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_desktop}/${QUORLIN_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(_size 16 22 24 32 48 64 128 256 512)
  install(FILES ${QUORLIN_ASSETS_DIR}/icons/Icon-mac-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME ${QUORLIN_APP_ID}.png)
endforeach()

# The Debian package. Shared libraries are found by dpkg-shlibdeps; what the program loads
# at run time (QML modules, fonts, the image and platform plug-ins) is named here.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quorlin")
set(CPACK_PACKAGE_VENDOR "Quorlin")
set(CPACK_PACKAGE_CONTACT "Quorlin <support@quorlin.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop AI chat notebook")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorlin keeps chats with language models as notes in folders inside notebooks, each\n\
notebook one local SQLite file. Answers stream in and show as Markdown with highlighted\n\
code, tables, images, check boxes and TeX math. Includes the quorlin-cli command line.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quorlin.app")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # quorlin_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtqml, qml6-module-qtqml-workerscript, qml6-module-qtquick, \
qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-templates, \
qml6-module-qtquick-window, qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, libqt6svg6, fonts-lmodern, fonts-noto-cjk, fonts-noto-color-emoji, \
libsecret-1-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, gnome-keyring | kwalletmanager | keepassxc")
set(CPACK_STRIP_FILES ON)
include(CPack)
