; The Windows installer: installs for the current user only (no administrator rights) into
; %LOCALAPPDATA%\Programs\Meterly, with a Start menu entry and an uninstaller.
;
;   makensis -DVERSION=0.2.3 -DNUMERIC_VERSION=0.2.3.0 -DEXE=path\meterly.exe -DOUTFILE=setup.exe meterly.nsi
;
; Modes: interactive (asks for the folder), /PASSIVE (shows its progress and asks nothing; what an update
; runs) and /S (silent). A running Meterly is closed before its program is replaced, and started again
; afterwards (in silent mode only when it was running).
; A 64-bit installer: the program is 64-bit, and a 64-bit Wine runs no 32-bit programs.
Target amd64-unicode
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!ifndef VERSION | EXE | OUTFILE
  !error "VERSION, EXE and OUTFILE must be defined"
!endif
!ifndef NUMERIC_VERSION
  !define NUMERIC_VERSION "0.0.0.0"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Meterly"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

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
  WriteUninstaller "$INSTDIR\uninstall.exe"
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
  Delete "$INSTDIR\meterly.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
