; Read by the installer before it writes its files (CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS): the
; Tarvelo already installed, of whatever version, is uninstalled first, so that the new version's
; files are all that the folder holds. The user's settings (%APPDATA%\Tarvelo) are not the
; installation's and stay.
ReadRegStr $0 SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvelo" "UninstallString"
StrCmp $0 "" tarvelo_upgrade_done
  ; Registered in quotes: "C:\Program Files\Tarvelo\Uninstall.exe".
  StrCpy $1 $0 1
  StrCmp $1 '"' 0 +2
    StrCpy $0 $0 "" 1
  StrCpy $1 $0 1 -1
  StrCmp $1 '"' 0 +2
    StrCpy $0 $0 -1
  IfFileExists $0 0 tarvelo_upgrade_done
  ; Run in its own folder (_?=): it then waits until done instead of copying itself aside.
  StrLen $2 "\Uninstall.exe"
  StrCpy $3 $0 -$2
  DetailPrint "Removendo a versão instalada em $3"
  ClearErrors
  ExecWait '"$0" /S _?=$3' $4
  IfErrors tarvelo_upgrade_failed
  StrCmp $4 "0" tarvelo_upgrade_done
tarvelo_upgrade_failed:
  MessageBox MB_OK|MB_ICONSTOP "Não foi possível remover a versão do Tarvelo instalada em $3. Feche o Tarvelo e execute o instalador de novo." /SD IDOK
  Abort
tarvelo_upgrade_done:
