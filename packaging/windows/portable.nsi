; The single-file package: run, it unpacks the program into a fresh private temporary folder, runs
; it from there with its settings kept beside this package file, and removes the folder when the
; program ends. Built by scripts/build-win: makensis -DSTAGE=folder -DOUTFILE=file -DICON=file.
; The names the program reads and shows, from the header they share (src/shared_names.h).
!searchparse /file "${__FILEDIR__}/../../src/shared_names.h" `#define REMINDER_NAME "` REMINDER_NAME `"`
!searchparse /file "${__FILEDIR__}/../../src/shared_names.h" `#define REMINDER_PACKAGE_MARKER "` REMINDER_PACKAGE_MARKER `"`
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
SilentInstall silent
Name "${REMINDER_NAME}"
Caption "${REMINDER_NAME}"
OutFile "${OUTFILE}"
Icon "${ICON}"

Section
  ; $PLUGINSDIR: a folder of this run alone under the user's %TEMP%, which NSIS removes at the end.
  InitPluginsDir
  SetOutPath "$PLUGINSDIR\app"
  File /r "${STAGE}/*.*"
  ; Tells the program that it runs from a package and where the package lives: its settings go
  ; there. UTF-16 with a byte-order mark keeps any characters of the folder's name.
  FileOpen $0 "$PLUGINSDIR\app\${REMINDER_PACKAGE_MARKER}" w
  FileWriteUTF16LE /BOM $0 "$EXEDIR"
  FileClose $0
  ExecWait '"$PLUGINSDIR\app\reminder.exe"' $1
  ; Step out of the folder so that it can go.
  SetOutPath "$TEMP"
  RMDir /r "$PLUGINSDIR\app"
  SetErrorLevel $1
SectionEnd
