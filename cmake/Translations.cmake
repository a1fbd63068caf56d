# The translation template: `cmake --build <build dir> --target
# translation_template` writes <build dir>/translations/meterlark.ts with every
# user-visible text of the program (C++ tr/translate and QML qsTr, plurals
# marked) for a translator to start from. No translation ships; the tray
# program loads meterlark_<language>.qm from METERLARK_TRANSLATIONS_DIR when
# one is installed there. Needs Qt's lupdate (Debian: qt6-l10n-tools).
find_program(METERLARK_LUPDATE NAMES lupdate lupdate-qt6
  HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" NO_DEFAULT_PATH)
find_program(METERLARK_LUPDATE NAMES lupdate-qt6 lupdate6 lupdate)
if(METERLARK_LUPDATE)
  add_custom_target(translation_template
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/translations
    COMMAND ${METERLARK_LUPDATE} -silent -no-obsolete -locations relative -extensions cpp,h,qml
            -recursive ${CMAKE_SOURCE_DIR}/src -ts ${CMAKE_BINARY_DIR}/translations/meterlark.ts
    COMMENT "Writing the translation template translations/meterlark.ts"
    VERBATIM)
else()
  add_custom_target(translation_template
    COMMAND ${CMAKE_COMMAND} -E echo "translation_template: Qt's lupdate not found (Debian: qt6-l10n-tools)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
