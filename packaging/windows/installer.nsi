; The Windows installer: per machine in Program Files (with administrator rights), or per user in
; the user's own programs folder; Start menu shortcuts for the two windows; an uninstaller
; registered with Windows.
; Built by scripts/windows: makensis -DVERSION=... -DSOURCE=<the laid-out folder>
;   -DFILES=<the list of its files, made by the script> -DLICENSE=<the licence, a line a paragraph>
;   -DICON=<the server's .ico> -DOUTFILE=...
; Silent: setup.exe /S [/AllUsers | /CurrentUser] [/D=<folder>]; uninstall.exe /S.

Unicode true
; Wine here runs 64-bit programs only, and the programs are 64-bit anyway.
Target amd64-unicode
SetCompressor /SOLID lzma

!define APP "LAN chat"
!define PUBLISHER "LAN chat developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\LanChat"

Name "${APP}"
OutFile "${OUTFILE}"
BrandingText "${APP} ${VERSION}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${APP}"
; Where an earlier install went, and for whom, is read back from its own uninstall entry.
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include FileFunc.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; No "start it now": an installer run with administrator rights would start the server with them.
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=0 "ProductName" "${APP}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP} setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright 2026 ${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"

Function .onInit
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; SetShellVarContext (all or current) was chosen with the install mode. The hub (Hub.exe, in
  ; the folder) gets no shortcut: a console program, run from a console or by a service tool.
  CreateShortcut "$SMPROGRAMS\${APP} server.lnk" "$INSTDIR\Server.exe" "" "$INSTDIR\Server.exe" 0
  CreateShortcut "$SMPROGRAMS\${APP} client.lnk" "$INSTDIR\Client.exe" "" "$INSTDIR\Client.exe" 0

  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  !macro UNINSTALL_ENTRY ROOT
    WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "DisplayName" "${APP}"
    WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\Server.exe$\",0"
    WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\" /$MultiUser.InstallMode"
    WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /$MultiUser.InstallMode /S"
    WriteRegDWORD ${ROOT} "${UNINSTALL_KEY}" "EstimatedSize" $1
    WriteRegDWORD ${ROOT} "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD ${ROOT} "${UNINSTALL_KEY}" "NoRepair" 1
  !macroend
  ${If} $MultiUser.InstallMode == "AllUsers"
    !insertmacro UNINSTALL_ENTRY HKLM
  ${Else}
    !insertmacro UNINSTALL_ENTRY HKCU
  ${EndIf}
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${APP} server.lnk"
  Delete "$SMPROGRAMS\${APP} client.lnk"
  ; Only what was installed, by name: the folder may have been one the user chose, holding more.
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ${If} $MultiUser.InstallMode == "AllUsers"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${Else}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
