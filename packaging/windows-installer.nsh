; What Tarvelo's installer and uninstaller add to CPack's: read at the top of the script, called from
; .onInit and un.onInit (the template windows.cmake makes), before the installer writes its files
; (CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS) and before the uninstaller removes them
; (CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS).
;
; A running tarvelo.exe cannot be replaced or removed, and the files beside it are in use: an
; upgrade or uninstall that went on would leave one version's program with another's DLLs. So both
; stop first and change nothing until it is closed. Silent (/S), they end with this exit code,
; Windows' own for a file in use (ERROR_SHARING_VIOLATION), which the README documents.
!define TARVELO_EM_USO 32

; Tarvelo is running from FOLDER when Windows refuses to open its tarvelo.exe for writing, as it
; does for every program whose image is loaded, whoever started it. The file is opened to append
; and closed untouched. Asks the operator to close it (Repetir) or gives up (Cancelar, and /S).
!macro TARVELO_FECHADO_EM UN
Function ${UN}TarveloFechadoEm
  Exch $R0
  Push $R1
  tarvelo_fechado_de_novo:
    IfFileExists "$R0\tarvelo.exe" 0 tarvelo_fechado_ok
    ClearErrors
    FileOpen $R1 "$R0\tarvelo.exe" a
    IfErrors tarvelo_fechado_aberto
    FileClose $R1
    Goto tarvelo_fechado_ok
  tarvelo_fechado_aberto:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "O Tarvelo está aberto ($R0\tarvelo.exe) e não pode ser atualizado nem removido enquanto estiver em uso.$\n$\nFeche o Tarvelo (em todas as sessões deste computador) e clique em Repetir, ou clique em Cancelar para sair sem alterar nada." /SD IDCANCEL IDRETRY tarvelo_fechado_de_novo
    SetErrorLevel ${TARVELO_EM_USO}
    Abort "O Tarvelo está aberto em $R0: nada foi alterado."
  tarvelo_fechado_ok:
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro TARVELO_FECHADO_EM ""
!insertmacro TARVELO_FECHADO_EM "un."

; The folder of the Tarvelo that Windows lists as installed, or "" ($R0). Registered in quotes:
; "C:\Program Files\Tarvelo\Uninstall.exe".
Function TarveloInstalado
  ReadRegStr $R0 SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvelo" "UninstallString"
  StrCpy $R1 $R0 1
  StrCmp $R1 '"' 0 +2
    StrCpy $R0 $R0 "" 1
  StrCpy $R1 $R0 1 -1
  StrCmp $R1 '"' 0 +2
    StrCpy $R0 $R0 -1
  IfFileExists $R0 0 tarvelo_nao_instalado
  StrLen $R1 "\Uninstall.exe"
  StrCpy $R0 $R0 -$R1
  Return
  tarvelo_nao_instalado:
  StrCpy $R0 ""
FunctionEnd

; Asked before the first page, so that the operator is not told after choosing everything. The
; installer's shell context is not set yet here: both registry views that an installation can be
; listed in are looked at.
Function TarveloOnInit
  SetShellVarContext all
  Call TarveloInstalado
  StrCmp $R0 "" 0 +3
    SetShellVarContext current
    Call TarveloInstalado
  SetShellVarContext current
  StrCmp $R0 "" +3
    Push $R0
    Call TarveloFechadoEm
FunctionEnd

Function un.TarveloOnInit
  Push $INSTDIR
  Call un.TarveloFechadoEm
FunctionEnd

; The installed Tarvelo, of whatever version, is uninstalled before the new files are written, so
; that they are all that the folder holds. The user's settings (%APPDATA%\Tarvelo) are not the
; installation's and stay. Asked again: the operator may have started Tarvelo since .onInit.
!macro TARVELO_ANTES_DE_INSTALAR
  Push $INSTDIR
  Call TarveloFechadoEm
  Call TarveloInstalado
  StrCmp $R0 "" tarvelo_atualizado
    Push $R0
    Call TarveloFechadoEm
    DetailPrint "Removendo a versão instalada em $R0"
    ; Run in its own folder (_?=): it then waits until done instead of copying itself aside,
    ; and its exit code is its own.
    StrCpy $R2 ""
    ClearErrors
    ExecWait '"$R0\Uninstall.exe" /S _?=$R0' $R2
    IfErrors tarvelo_atualizacao_falhou
    StrCmp $R2 "0" 0 tarvelo_atualizacao_falhou
    ; An uninstaller of an earlier version skips a file it cannot delete and still says it worked.
    IfFileExists "$R0\tarvelo.exe" 0 tarvelo_atualizado
      StrCpy $R2 ${TARVELO_EM_USO}
  tarvelo_atualizacao_falhou:
    StrCmp $R2 ${TARVELO_EM_USO} 0 +2
      SetErrorLevel ${TARVELO_EM_USO}
    MessageBox MB_OK|MB_ICONSTOP "Não foi possível remover a versão do Tarvelo instalada em $R0. Feche o Tarvelo e execute o instalador de novo." /SD IDOK
    Abort
  tarvelo_atualizado:
!macroend

; tarvelo.exe goes first: once it is gone nobody can start the program from here, and while it
; runs Windows refuses to delete it, and nothing else has been removed yet.
!macro TARVELO_ANTES_DE_DESINSTALAR
  tarvelo_remover_de_novo:
    Delete "$INSTDIR\tarvelo.exe"
    IfFileExists "$INSTDIR\tarvelo.exe" 0 tarvelo_removido
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "O Tarvelo está aberto ($INSTDIR\tarvelo.exe) e não pode ser removido enquanto estiver em uso.$\n$\nFeche o Tarvelo e clique em Repetir, ou clique em Cancelar para sair sem alterar nada." /SD IDCANCEL IDRETRY tarvelo_remover_de_novo
    SetErrorLevel ${TARVELO_EM_USO}
    Abort "O Tarvelo está aberto em $INSTDIR: nada foi removido."
  tarvelo_removido:
!macroend
