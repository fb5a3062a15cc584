; The Windows installer: installs for the current user only (no administrator rights) into
; %LOCALAPPDATA%\Programs\Meterly, with a Start menu entry and an uninstaller.
;
;   makensis -DVERSION=0.2.3 -DNUMERIC_VERSION=0.2.3.0 -DEXE=path\meterly.exe -DCONSOLE=path\meterly.com
;            -DOUTFILE=setup.exe meterly.nsi
;
; meterly.com, the console program that runs the commands in cmd.exe and PowerShell, goes beside the program,
; and the folder goes on the user's own PATH (the uninstaller takes it off again).
;
; Modes: interactive (asks for the folder), /PASSIVE (shows its progress and asks nothing; what an update
; runs) and /S (silent). A running Meterly is closed before its program is replaced, and started again
; afterwards (in silent mode only when it was running).
; A 64-bit installer: the program is 64-bit, and a 64-bit Wine runs no 32-bit programs.
Target amd64-unicode
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"
!include "WordFunc.nsh"

!ifndef VERSION | EXE | CONSOLE | OUTFILE
  !error "VERSION, EXE, CONSOLE and OUTFILE must be defined"
!endif
!ifndef NUMERIC_VERSION
  !define NUMERIC_VERSION "0.0.0.0"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Meterly"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define ENVIRONMENT_KEY "Environment"

Name "Meterly ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Meterly"
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${NUMERIC_VERSION}"
VIAddVersionKey "ProductName" "Meterly"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Meterly installer"
VIAddVersionKey "CompanyName" "Norvane"
VIAddVersionKey "LegalCopyright" "Norvane"

Var Passive
Var WasRunning

Page directory SkipWhenPassive
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Asks a running Meterly to quit (its tray window closes the program) and waits until its instance is gone;
; one that does not quit in ten seconds is ended.
!macro CloseRunning
  StrCpy $WasRunning 0
  FindWindow $0 "MeterlyTray"
  ${If} $0 != 0
    StrCpy $WasRunning 1
    DetailPrint "Fechando o Meterly em execução…"
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
  ${EndIf}
  StrCpy $1 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\com.norvane.meterly") p .r2'
    ${If} $2 == 0
      ${Break}
    ${EndIf}
    StrCpy $WasRunning 1
    System::Call 'kernel32::CloseHandle(p r2)'
    IntOp $1 $1 + 1
    ${If} $1 > 100
      DetailPrint "O Meterly não fechou; encerrando-o."
      nsExec::Exec 'taskkill /F /IM meterly.exe'
      Pop $3
      Sleep 500
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
!macroend

; The user's PATH (HKCU\Environment, the per-user part Windows joins to the system's) with the install folder
; added (+) or taken off (-). A value longer than the installer's strings would be cut when read, and writing
; it back would lose the user's own entries: such a PATH is left alone and the reason shown.
!macro EditUserPath SIGN
  ClearErrors
  ReadRegStr $R0 HKCU "${ENVIRONMENT_KEY}" "Path"
  StrLen $R2 $R0
  StrLen $R3 "$INSTDIR"
  IntOp $R2 $R2 + $R3
  ${If} $R2 >= ${NSIS_MAX_STRLEN}
    DetailPrint "PATH do usuário longo demais para ser alterado; o comando meterly fica em $INSTDIR."
  ${Else}
    ${If} $R0 == ""
      StrCpy $R1 ""
      ${If} "${SIGN}" == "+"
        StrCpy $R1 "$INSTDIR"
      ${EndIf}
    ${Else}
      ${WordAdd} "$R0" ";" "${SIGN}$INSTDIR" $R1
    ${EndIf}
    ${If} $R1 != $R0
      ${If} $R1 == ""
        DeleteRegValue HKCU "${ENVIRONMENT_KEY}" "Path"
      ${Else}
        WriteRegExpandStr HKCU "${ENVIRONMENT_KEY}" "Path" "$R1"
      ${EndIf}
      ; Programs started from now on (a new cmd.exe, PowerShell) see the change.
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
    ${EndIf}
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext current
  StrCpy $Passive 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PASSIVE" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

Section "Meterly"
  !insertmacro CloseRunning
  SetOutPath "$INSTDIR"
  ; A program still held open (the taskkill above may need a moment) is retried, then reported.
  SetOverwrite try
  ClearErrors
  File "/oname=meterly.exe" "${EXE}"
  ${If} ${Errors}
    Sleep 2000
    ClearErrors
    File "/oname=meterly.exe" "${EXE}"
    ${If} ${Errors}
      MessageBox MB_ICONSTOP "Não foi possível substituir $INSTDIR\meterly.exe." /SD IDOK
      Abort
    ${EndIf}
  ${EndIf}
  File "/oname=meterly.com" "${CONSOLE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  !insertmacro EditUserPath "+"
  CreateShortcut "$SMPROGRAMS\Meterly.lnk" "$INSTDIR\meterly.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Meterly"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Norvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\meterly.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} ${Silent}
  ${AndIf} $WasRunning == 0
    Return
  ${EndIf}
  Exec '"$INSTDIR\meterly.exe"'
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  !insertmacro CloseRunning
  ; The start-with-Windows value the program may have written.
  DeleteRegValue HKCU "${RUN_KEY}" "Meterly"
  Delete "$SMPROGRAMS\Meterly.lnk"
  !insertmacro EditUserPath "-"
  Delete "$INSTDIR\meterly.exe"
  Delete "$INSTDIR\meterly.com"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
