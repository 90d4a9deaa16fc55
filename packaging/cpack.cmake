# The Debian package: cpack -G DEB in the build tree gives zumbex_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zumbex)
set(CPACK_PACKAGE_VENDOR "The Zumbex developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZUMBEX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZUMBEX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zumbex.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray mail notifier for POP3 and IMAP accounts")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Zumbex watches POP3 and IMAP mailboxes from an icon in the system tray and
announces every new message with a small alert at a corner of the screen, in
the colours of its account. From an alert the message can be opened, dismissed
as seen, or its sender or domain blocked. It keeps a searchable history of the
messages, reminds of birthdays and events, and keeps its data in one encrypted
file.")
# Libraries from dpkg-shlibdeps; the keyring library is loaded at run time
# and the X11 platform plugin is not a linked library either.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0, qt6-qpa-plugins")
# Qt's Wayland plugin, for a user who runs the program natively on Wayland
# (QT_QPA_PLATFORM=wayland) or a session without XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-translations-l10n, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
