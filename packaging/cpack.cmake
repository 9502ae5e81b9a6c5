# cpack -G DEB: one package with both programs, as Debian installs a desktop program.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tunvale)
set(CPACK_PACKAGE_VENDOR "The Tunvale developers")
set(CPACK_PACKAGE_CONTACT "The Tunvale developers <tunvale@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fill a music stick with random songs not yet transferred")
# The summary above is the synopsis line; this is the long text under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tunvale keeps a list of a music collection and fills the folder qMp3 on a
USB stick or portable player with a random selection of songs that have not
been transferred yet, numbered 0001, 0002 and so on, until the chosen
capacity is used up. Album mode picks random albums instead. A stick can be
chosen, filled and ejected from one window or from the command line
(tunvale-cli), in Japanese or English following the desktop's language.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Ejecting goes through the desktop's disk service; the window loads Qt's Japanese texts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2, qt6-translations-l10n")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
