# The Windows package (scripts/windows.sh): an NSIS installer and a zip of the same folder.
# Everything the program needs lies beside tarvelo.exe: Qt's DLLs and plugins, the MinGW runtime,
# and MariaDB Connector/C (libmariadb.dll, which the program loads itself, and its plugins).
set(TARVELO_CONNECTOR_DIR "" CACHE PATH "Connector/C for Windows: bin/ with libmariadb.dll and its plugins")
if(NOT EXISTS "${TARVELO_CONNECTOR_DIR}/bin/libmariadb.dll")
  message(FATAL_ERROR "TARVELO_CONNECTOR_DIR must name a Connector/C for Windows (scripts/windows.sh builds one)")
endif()
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)

set(bin ${CMAKE_BINARY_DIR}/bin)
set(runtime)
foreach(dll Qt6Core Qt6Gui Qt6Widgets)
  list(APPEND runtime ${QT6_INSTALL_PREFIX}/bin/${dll}.dll)
endforeach()
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE path
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(path "${path}" REALPATH)
  list(APPEND runtime ${path})
endforeach()
file(GLOB connector ${TARVELO_CONNECTOR_DIR}/bin/*.dll)
list(APPEND runtime ${connector})
# In the build folder too: the programs there (the tests) run as installed.
file(COPY ${runtime} DESTINATION ${bin})
foreach(plugin platforms/qwindows platforms/qoffscreen styles/qwindowsvistastyle imageformats/qico)
  get_filename_component(folder ${plugin} DIRECTORY)
  file(COPY ${QT6_INSTALL_PREFIX}/plugins/${plugin}.dll DESTINATION ${bin}/${folder})
endforeach()
if(BUILD_TESTING)
  file(COPY ${QT6_INSTALL_PREFIX}/bin/Qt6Test.dll DESTINATION ${bin})
endif()

# The icon, from the same drawing as Linux's: in the program (its window and the shortcuts) and
# in the installer.
set(ico ${CMAKE_CURRENT_BINARY_DIR}/tarvelo.ico)
set(pngs)
foreach(size 16 24 32 48 64)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/icon-${size}.png)
  if(NOT EXISTS ${png})
    execute_process(COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_CURRENT_SOURCE_DIR}/tarvelo.svg
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  list(APPEND pngs ${png})
endforeach()
# The largest kept as PNG inside the icon, as Windows does for its own.
set(large ${CMAKE_CURRENT_BINARY_DIR}/icon-256.png)
if(NOT EXISTS ${large})
  execute_process(COMMAND ${RSVG_CONVERT} -w 256 -h 256 -o ${large} ${CMAKE_CURRENT_SOURCE_DIR}/tarvelo.svg
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${ICOTOOL} -c -o ${ico} ${pngs} -r ${large} COMMAND_ERROR_IS_FATAL ANY)
file(TO_CMAKE_PATH "${ico}" ico_path)

set(TARVELO_VENDOR Tarvelo)
# The program's resources: its icon and the version that Windows shows under Properties, Details
# (and that an upgrade or support reads from the file itself), in Portuguese (Brazil).
function(tarvelo_windows_resources target version)
  string(REPLACE "." ";" parts "${version}.0.0.0")
  list(SUBLIST parts 0 4 parts)
  string(REPLACE ";" "," numbers "${parts}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  file(WRITE ${rc} "#pragma code_page(65001)
1 ICON \"${ico_path}\"
1 VERSIONINFO
FILEVERSION ${numbers}
PRODUCTVERSION ${numbers}
FILEFLAGSMASK 0x3f
FILEFLAGS 0x0
FILEOS 0x40004
FILETYPE 0x1
FILESUBTYPE 0x0
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"041604b0\"
    BEGIN
      VALUE \"CompanyName\", \"${TARVELO_VENDOR}\"
      VALUE \"FileDescription\", \"Tarvelo: libera ou bloqueia as atualizações online dos clientes\"
      VALUE \"FileVersion\", \"${version}\"
      VALUE \"InternalName\", \"tarvelo\"
      VALUE \"LegalCopyright\", \"© ${TARVELO_COPYRIGHT}\"
      VALUE \"OriginalFilename\", \"tarvelo.exe\"
      VALUE \"ProductName\", \"Tarvelo\"
      VALUE \"ProductVersion\", \"${version}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x416, 1200
  END
END
")
  target_sources(${target} PRIVATE ${rc})
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()
tarvelo_windows_resources(tarvelo ${PROJECT_VERSION})
if(TARGET tarvelo_next)
  tarvelo_windows_resources(tarvelo_next ${TARVELO_NEXT_VERSION})
endif()

install(TARGETS tarvelo RUNTIME DESTINATION .)
install(FILES ${runtime} DESTINATION .)
# offscreen: the installation check starts the installed program with nobody at the screen.
install(FILES ${bin}/platforms/qwindows.dll ${bin}/platforms/qoffscreen.dll DESTINATION platforms)
install(FILES ${bin}/styles/qwindowsvistastyle.dll DESTINATION styles)
install(FILES ${bin}/imageformats/qico.dll DESTINATION imageformats)
install(FILES ${PROJECT_SOURCE_DIR}/db/audit.sql ${PROJECT_SOURCE_DIR}/db/grants.sql DESTINATION .)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME tarvelo)
set(CPACK_PACKAGE_VENDOR ${TARVELO_VENDOR})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Libera ou bloqueia as atualizações online dos clientes")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tarvelo)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Tarvelo)
set(CPACK_STRIP_FILES ON)
# tarvelo-1.0-win64-setup.exe and tarvelo-1.0-win64.zip, named when cpack runs so that a version
# given to cpack (the upgrade test's next version) names its files too; and the signing, which
# the environment of that run asks for.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/windows-cpack.cmake)
# A Start menu folder and shortcut "Tarvelo", and an uninstaller that Windows lists.
set(CPACK_PACKAGE_EXECUTABLES tarvelo Tarvelo)
set(CPACK_NSIS_PACKAGE_NAME Tarvelo)
set(CPACK_NSIS_DISPLAY_NAME Tarvelo)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# A 64-bit installer, like the program: it runs where only 64-bit Windows programs do (Wine's
# 64-bit prefix in the tests) and writes the 64-bit registry view Windows lists programs from.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_MUI_ICON ${ico})
set(CPACK_NSIS_MUI_UNIICON ${ico})
set(CPACK_NSIS_INSTALLED_ICON_NAME tarvelo.exe)
# A newer (or older) installer run over an installed Tarvelo replaces it without asking: the
# version there is uninstalled first, in place (the settings in %APPDATA%\Tarvelo are no file of
# it), so that no file it had and this one does not ship stays behind. CPack's own way asks in
# English whether to uninstall, and "No" would leave such files. Neither the installer nor the
# uninstaller goes on while Tarvelo runs (windows-installer.nsh).
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL OFF)
string(APPEND CPACK_NSIS_DEFINES "\n!include '${CMAKE_CURRENT_SOURCE_DIR}/windows-installer.nsh'")
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "!insertmacro TARVELO_ANTES_DE_INSTALAR")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro TARVELO_ANTES_DE_DESINSTALAR")

# CPack's own installer script with these changes: Portuguese (Brazil) its only language, so that
# every page and message of the installer and the uninstaller is in it whatever the language of
# Windows (with several, NSIS takes the one of Windows, else English); and the check above as the
# first step of both. Made from the CMake in use, so that its fixes come along; a template
# without the lines changed here stops the build instead of losing a change.
file(READ ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in nsis)
set(changes
  "!insertmacro MUI_LANGUAGE \"English\"[^\n]*\n([ ]*!insertmacro MUI_LANGUAGE \"[A-Za-z]+\"\n)+"
  "  !insertmacro MUI_LANGUAGE \"PortugueseBR\"\n"
  "\nFunction \\.onInit\n" "\nFunction .onInit\n  Call TarveloOnInit\n"
  "\nFunction un\\.onInit\n" "\nFunction un.onInit\n  Call un.TarveloOnInit\n"
  "\"Install Options\" \"Choose options for installing [^\"]*\""
  "\"Opções de instalação\" \"Escolha as opções de instalação do @CPACK_NSIS_PACKAGE_NAME@\"")
while(changes)
  list(POP_FRONT changes pattern replacement)
  string(REGEX REPLACE "${pattern}" "${replacement}" changed "${nsis}")
  if(changed STREQUAL nsis)
    message(FATAL_ERROR "NSIS.template.in of CMake ${CMAKE_VERSION} has no \"${pattern}\": review packaging/windows.cmake")
  endif()
  set(nsis "${changed}")
endwhile()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/nsis/NSIS.template.in "${nsis}")
set(CPACK_MODULE_PATH ${CMAKE_CURRENT_BINARY_DIR}/nsis ${CMAKE_MODULE_PATH})
# No license page: there is no license to accept, and CPack's stand-in text is English.
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
include(CPack)
