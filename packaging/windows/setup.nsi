; The per-user installer: no administrator rights. Installs into the user's own programs folder,
; adds a Start-menu entry with the icon and, if chosen, a start at login, and an uninstaller that
; keeps the settings file unless asked to remove it.
; Built by scripts/build-win: makensis -DSTAGE=folder -DOUTFILE=file -DICON=file -DFILES=list.nsh
; Silent use: reminder-setup.exe /S [/AUTOSTART] [/D=folder]; uninstall.exe /S [/REMOVESETTINGS]
; The names the program reads and shows, from the header they share (src/shared_names.h).
!searchparse /file "${__FILEDIR__}/../../src/shared_names.h" `#define REMINDER_NAME "` REMINDER_NAME `"`
!searchparse /file "${__FILEDIR__}/../../src/shared_names.h" `#define REMINDER_ICON_FILE "` REMINDER_ICON_FILE `"`
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
Name "${REMINDER_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${REMINDER_NAME}"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\reminder"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SHORTCUT "$SMPROGRAMS\${REMINDER_NAME}.lnk"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\reminder.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Section "${REMINDER_NAME}" SecProgram
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\reminder.exe" "" "$INSTDIR\${REMINDER_ICON_FILE}" 0
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${REMINDER_NAME}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${REMINDER_ICON_FILE}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "1.0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
SectionEnd

Section /o "登录时自动启动" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${REMINDER_NAME}" '"$INSTDIR\reminder.exe"'
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
FunctionEnd

Section "un.${REMINDER_NAME}" UnSecProgram
  SectionIn RO
  SetShellVarContext current
  ; Exactly the installed files, so that the settings file (and anything else the user put
  ; there) stays unless asked for.
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  Delete "${SHORTCUT}"
  DeleteRegValue HKCU "${RUN_KEY}" "${REMINDER_NAME}"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd

Section /o "un.同时删除设置" UnSecSettings
  Delete "$INSTDIR\reminder_config.json"
SectionEnd

Section "-un.folder"
  ; Only when empty: kept settings keep their folder.
  RMDir "$INSTDIR"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecSettings}
  ${EndIf}
FunctionEnd
