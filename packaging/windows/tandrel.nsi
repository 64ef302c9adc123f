; The Windows installer: a per-user install that needs no administrator, with Modern UI pages
; (welcome, install location, progress, finish), a Start-menu entry, and an uninstaller that
; also removes the run-at-login registration. A running copy is asked to quit first (it stops
; in order on WM_CLOSE to its session window) and, when the install is over, runs again.
;
;   makensis -DVERSION=0.1.0 -DEXE=tandrel.exe -DCLI_EXE=tandrel-cli.exe \
;            -DFIREWALL_EXE=tandrel-firewall.exe -DREADME=README.md -DICON=tandrel.ico \
;            -DOUTFILE=tandrel-setup.exe tandrel.nsi
;
; tandrel-cli.exe is the console twin of tandrel.exe (the same program for terminals and
; scripts); tandrel-firewall.exe adds and removes the firewall rules.
;
; Silent use: tandrel-setup.exe /S [/RUN=yes|no] [/AUTOSTART=yes|no] [/FIREWALL=yes|no]
; [/D=C:\folder], Uninstall.exe /S. Silently, nothing is started, registered or allowed unless
; asked, except that a copy that was running when the install began runs again (/RUN=no keeps
; it stopped).

Target amd64-unicode
!include "MUI2.nsh"
!include "nsDialogs.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

!macro REQUIRE NAME
  !ifndef ${NAME}
    !error "define ${NAME} on the command line (-D${NAME}=...)"
  !endif
!macroend
!insertmacro REQUIRE VERSION
!insertmacro REQUIRE EXE
!insertmacro REQUIRE CLI_EXE
!insertmacro REQUIRE FIREWALL_EXE
!insertmacro REQUIRE README
!insertmacro REQUIRE ICON
!insertmacro REQUIRE OUTFILE

; -DSIGN=scripts/sign-windows.sh signs the uninstaller and the installer as they are written.
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif

!define APP_NAME "Tandrel"
; The key and value that "tandrel.exe --install-autostart" writes.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Tandrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tandrel"
!define SHORTCUT "$SMPROGRAMS\${APP_NAME}.lnk"
; The hidden window of a running tandrel.exe; WM_CLOSE to it stops the program in order.
!define SESSION_WINDOW "TandrelSessionWatch"
; How long a running copy gets to stop, in tenths of a second.
!define STOP_WAIT 100
; The firewall rules (tandrel-firewall.exe): for tandrel.exe and tandrel-cli.exe, from the local
; network only, on networks Windows calls private or a domain, one rule per port of this list:
; the phone's discovery datagrams and pointer stream, its control connection, the browser page.
!define FIREWALL_PORTS "UDP=8888 TCP=8889 TCP=8890"
; What versions before tandrel-firewall.exe added (the uninstall entry's FirewallRules was 1).
!define FIREWALL_PORTS_BEFORE "UDP=8888 TCP=8889"
; The script those versions wrote; removed when found.
!define FIREWALL_SCRIPT "$INSTDIR\firewall-rules.cmd"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
ManifestDPIAware true
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
BrandingText "${APP_NAME}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "Tandrel developers"
VIAddVersionKey "FileDescription" "${APP_NAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Tandrel developers"

Var WasRunning     ; a copy was running when the install began
Var RunNow         ; 1: start tandrel.exe when done
Var Autostart      ; 1: tandrel.exe --install-autostart
Var Firewall       ; 1: add the firewall rules (asks for administrator)
Var FirewallBox

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "Welcome to Tandrel"
!define MUI_WELCOMEPAGE_TEXT "Tandrel lets a phone on the same network be this computer's mouse and keyboard.$\r$\n$\r$\nIt installs for you alone and needs no administrator.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Tandrel is installed"
!define MUI_FINISHPAGE_TEXT "Pair your phone from the Tandrel icon in the notification area."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Run Tandrel now"
!define MUI_FINISHPAGE_RUN_FUNCTION ChooseRun
!define MUI_FINISHPAGE_SHOWREADME
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Start Tandrel when I sign in"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION ChooseAutostart
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE FinishLeave
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Asks every running tandrel.exe (or tandrel-cli.exe) to quit and waits until the installed one can be replaced.
; Sets $WasRunning to 1 when one was running. Gives up (with a message) after STOP_WAIT.
!macro STOP_RUNNING_COPY UN
; 1 on the stack when the file on the stack is missing or may be written, else 0.
Function ${UN}FileIsFree
  Exch $0
  Push $1
  ${If} ${FileExists} "$0"
    ClearErrors
    FileOpen $1 "$0" a
    ${If} ${Errors}
      StrCpy $0 0
    ${Else}
      FileClose $1
      StrCpy $0 1
    ${EndIf}
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

Function ${UN}StopRunningCopy
  Push $0
  Push $1
  StrCpy $1 0
  loop:
    FindWindow $0 "${SESSION_WINDOW}" ""
    ${If} $0 <> 0
      StrCpy $WasRunning 1
      SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    ${Else}
      ; The window is gone; the program may still be finishing. Done once both programs'
      ; files are free (or not there).
      Push "$INSTDIR\tandrel.exe"
      Call ${UN}FileIsFree
      Pop $0
      ${If} $0 == 1
        Push "$INSTDIR\tandrel-cli.exe"
        Call ${UN}FileIsFree
        Pop $0
        ${If} $0 == 1
          Goto done
        ${EndIf}
      ${EndIf}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > ${STOP_WAIT}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Tandrel is still running and did not quit when asked. Quit it from its icon in the notification area, then click Retry." /SD IDCANCEL IDRETRY retry
      Abort "Tandrel is still running."
      retry:
      StrCpy $1 0
    ${EndIf}
    Sleep 100
    Goto loop
  done:
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro STOP_RUNNING_COPY ""
!insertmacro STOP_RUNNING_COPY "un."

; "yes" or "no" from a command-line switch such as /RUN=yes; `default` otherwise.
!macro SWITCH NAME DEFAULT RESULT
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/${NAME}=" $R1
  ${If} ${Errors}
    StrCpy ${RESULT} ${DEFAULT}
  ${ElseIf} $R1 == "yes"
    StrCpy ${RESULT} 1
  ${Else}
    StrCpy ${RESULT} 0
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext current
  StrCpy $WasRunning 0
  !insertmacro SWITCH "AUTOSTART" 0 $Autostart
  !insertmacro SWITCH "FIREWALL" 0 $Firewall
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Function ChooseRun
  StrCpy $RunNow 1
FunctionEnd

Function ChooseAutostart
  StrCpy $Autostart 1
FunctionEnd

; The firewall choice sits right below the finish page's two check boxes (20 units apart).
Function FinishShow
  ${NSD_CreateCheckbox} 120u 132u 195u 20u "Allow phones through Windows Firewall on private networks (asks for administrator)"
  Pop $FirewallBox
  SetCtlColors $FirewallBox "" "FFFFFF"
FunctionEnd

Function FinishLeave
  ${NSD_GetState} $FirewallBox $Firewall
  ${If} $Firewall == ${BST_CHECKED}
    StrCpy $Firewall 1
  ${Else}
    StrCpy $Firewall 0
  ${EndIf}
  ; The finish page's own functions run after this one: start from none chosen.
  StrCpy $RunNow 0
  StrCpy $Autostart 0
FunctionEnd

; The rules that let phones on the local network reach the programs: tandrel-firewall.exe asks
; for administrator rights once (the only step that does) and runs netsh directly. It first
; removes every inbound rule for the two programs (a cancelled firewall prompt leaves block
; rules, which win over allow rules). The choice is recorded, with the ports, only when every
; rule was added; the uninstaller removes exactly those.
Function AllowThroughFirewall
  ClearErrors
  ExecWait '"$INSTDIR\tandrel-firewall.exe" add "$INSTDIR" ${FIREWALL_PORTS}' $0
  ${If} ${Errors}
    StrCpy $0 "not started"
  ${EndIf}
  ${If} $0 == 0
    WriteRegStr HKCU "${UNINSTALL_KEY}" "FirewallRules" "${FIREWALL_PORTS}"
  ${Else}
    MessageBox MB_OK|MB_ICONEXCLAMATION "Windows Firewall was not changed (status $0). Phones may not reach Tandrel until it is allowed on private networks; see the README." /SD IDOK
  ${EndIf}
FunctionEnd

; After the finish page (or at once when silent): what the user chose.
Function .onInstSuccess
  ${If} ${Silent}
    !insertmacro SWITCH "RUN" $WasRunning $RunNow
  ${EndIf}
  ${If} $Firewall == 1
    Call AllowThroughFirewall
  ${EndIf}
  ${If} $Autostart == 1
    ExecWait '"$INSTDIR\tandrel.exe" --install-autostart'
  ${EndIf}
  ${If} $RunNow == 1
    Exec '"$INSTDIR\tandrel.exe"'
  ${EndIf}
FunctionEnd

Section "Tandrel"
  Call StopRunningCopy
  SetOutPath "$INSTDIR"
  File "/oname=tandrel.exe" "${EXE}"
  File "/oname=tandrel-cli.exe" "${CLI_EXE}"
  File "/oname=tandrel-firewall.exe" "${FIREWALL_EXE}"
  Delete "${FIREWALL_SCRIPT}"  ; written by earlier versions
  File "/oname=README.md" "${README}"
  File "/oname=tandrel.ico" "${ICON}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\tandrel.exe" "" "$INSTDIR\tandrel.ico" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tandrel.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tandrel developers"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; A running copy holds its executable open: it is asked to quit before anything is removed.
  Call un.StopRunningCopy
  Delete "$INSTDIR\tandrel.exe"
  Delete "$INSTDIR\tandrel-cli.exe"
  ${If} ${FileExists} "$INSTDIR\tandrel.exe"
  ${OrIf} ${FileExists} "$INSTDIR\tandrel-cli.exe"
    MessageBox MB_OK|MB_ICONSTOP "Tandrel could not be removed: $INSTDIR\tandrel.exe or tandrel-cli.exe is in use." /SD IDOK
    Abort
  ${EndIf}

  ; Firewall rules added at install time go again (this asks for administrator once more):
  ; exactly the ones recorded.
  ClearErrors
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "FirewallRules"
  ${If} $0 == "1"
    StrCpy $0 "${FIREWALL_PORTS_BEFORE}"
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$INSTDIR\tandrel-firewall.exe"
    SetOutPath "$TEMP"  ; not the folder about to go
    ExecWait '"$INSTDIR\tandrel-firewall.exe" remove "$INSTDIR" $0'
  ${EndIf}
  Delete "$INSTDIR\tandrel-firewall.exe"
  Delete "${FIREWALL_SCRIPT}"

  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\tandrel.ico"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  ; The per-user programs folder, when no other program is left in it.
  RMDir "$LOCALAPPDATA\Programs"
  ; The folder of the state file goes only when empty: the paired phones are the user's data.
  ; Earlier versions kept it in the roaming profile.
  RMDir "$LOCALAPPDATA\Tandrel"
  RMDir "$APPDATA\Tandrel"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
