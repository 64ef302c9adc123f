; The Windows installer: a per-user install that needs no administrator, a Start-menu entry,
; and an uninstaller that also removes the run-at-login registration.
;
;   makensis -DVERSION=0.1.0 -DEXE=tandrel.exe -DREADME=README.md -DICON=tandrel.ico \
;            -DOUTFILE=tandrel-setup.exe tandrel.nsi
;
; Silent use: tandrel-setup.exe /S [/D=C:\folder], Uninstall.exe /S.

; A 64-bit installer for the 64-bit program.
Target amd64-unicode
!include "MUI2.nsh"

!macro REQUIRE NAME
  !ifndef ${NAME}
    !error "define ${NAME} on the command line (-D${NAME}=...)"
  !endif
!macroend
!insertmacro REQUIRE VERSION
!insertmacro REQUIRE EXE
!insertmacro REQUIRE README
!insertmacro REQUIRE ICON
!insertmacro REQUIRE OUTFILE

!define APP_NAME "Tandrel"
; The key and value that "tandrel.exe --install-autostart" writes.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Tandrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tandrel"
!define SHORTCUT "$SMPROGRAMS\${APP_NAME}.lnk"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP_NAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Tandrel developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Tandrel"
  SetOutPath "$INSTDIR"
  File "/oname=tandrel.exe" "${EXE}"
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
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; A running copy holds its executable open: stop before anything is removed.
  Delete "$INSTDIR\tandrel.exe"
  IfFileExists "$INSTDIR\tandrel.exe" 0 +3
    MessageBox MB_OK|MB_ICONSTOP "Tandrel is still running. End tandrel.exe in Task Manager (Details), then uninstall again." /SD IDOK
    Abort

  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\tandrel.ico"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  ; The per-user programs folder, when no other program is left in it.
  RMDir "$LOCALAPPDATA\Programs"
  ; The folder of the state file goes only when empty: the paired phones are the user's data.
  RMDir "$APPDATA\Tandrel"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
