# Compiles one locale from glibc's locale sources (Debian package "locales") into a folder
# of the build tree, for tests that need a host locale with a decimal comma. The machine's
# own locales and its default stay as they are; a test reaches this one through LOCPATH.
#   cmake -DLOCALE=ru_RU -DCHARMAP=UTF-8 -DOUT=<folder> -P make_locale.cmake
set(target "${OUT}/${LOCALE}.${CHARMAP}")
file(REMOVE_RECURSE "${target}")
file(MAKE_DIRECTORY "${OUT}")
if(NOT EXISTS "/usr/share/i18n/locales/${LOCALE}")
  message(FATAL_ERROR "no locale source /usr/share/i18n/locales/${LOCALE}: install the Debian package \"locales\" (scripts/deps does)")
endif()
execute_process(COMMAND localedef -i "${LOCALE}" -f "${CHARMAP}" "${target}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
# localedef exits 1 when it only warned; the files are then written all the same.
if(NOT EXISTS "${target}/LC_NUMERIC")
  message(FATAL_ERROR "localedef could not compile ${LOCALE}.${CHARMAP} (exit ${result}):\n${output}")
endif()
