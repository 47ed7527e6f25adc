; KestrillSetup.exe: a per-user install (no administrator) into %LOCALAPPDATA%\Programs\Kestrill,
; with a Start-menu shortcut and an entry in the installed programs. The uninstaller removes the
; program and leaves the user's chats and settings (Documents\Kestrill) alone.
; makensis -DSTAGE=folder -DOUTFILE=KestrillSetup.exe -DICON=kestrill.ico kestrill.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "Kestrill"
!define VERSION "0.5.0.0"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrill"

Name "${PRODUCT}"
Caption "Kestrill 설치"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Kestrill"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "Kestrill ${VERSION}"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1042 "ProductName" "Kestrill"
VIAddVersionKey /LANG=1042 "FileDescription" "Kestrill 설치 프로그램"
VIAddVersionKey /LANG=1042 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "CompanyName" "Kestrill"
VIAddVersionKey /LANG=1042 "LegalCopyright" "Kestrill"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\kestrill.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Korean"

Section "Kestrill"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; The broker helper must stay beside the program: the 64-bit program starts it from there.
  File "${STAGE}\kestrill.exe"
  File "${STAGE}\kestrill-cli.exe"
  File "${STAGE}\kestrill-broker32.exe"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Kestrill.lnk" "$INSTDIR\kestrill.exe" "" "$INSTDIR\kestrill.exe" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kestrill"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Kestrill"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kestrill.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\kestrill.exe"
  Delete "$INSTDIR\kestrill-cli.exe"
  Delete "$INSTDIR\kestrill-broker32.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Kestrill.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The window's Edge profile and the program's notes go with it; the chats, the settings and
  ; the log in the data folder (Documents\Kestrill) stay.
  RMDir /r "$LOCALAPPDATA\Kestrill"
SectionEnd
