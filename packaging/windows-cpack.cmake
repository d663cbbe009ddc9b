# Read by cpack as it starts each package of the Windows build (CPACK_PROJECT_CONFIG_FILE), so that
# the run decides: a version given to cpack (the upgrade test's next version) names its files too,
# and a certificate in the environment (windows-sign.sh) has everything signed.

# tarvelo-1.0-win64-setup.exe and tarvelo-1.0-win64.zip.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME tarvelo-${CPACK_PACKAGE_VERSION}-win64-setup)
else()
  set(CPACK_PACKAGE_FILE_NAME tarvelo-${CPACK_PACKAGE_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

# tarvelo.exe and every DLL as they are staged, the uninstaller as makensis writes it (before it
# goes inside the installer), and the installer once made. Without a certificate nothing is.
if(NOT "$ENV{TARVELO_SIGN_PFX}" STREQUAL "")
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/windows-sign.cmake)
  if(CPACK_GENERATOR STREQUAL "NSIS")
    set(sign "'\"${CMAKE_CURRENT_LIST_DIR}/windows-sign.sh\" \"%1\"' = 0")
    string(APPEND CPACK_NSIS_DEFINES "\n!uninstfinalize ${sign}\n!finalize ${sign}")
  endif()
endif()
