; The single-file package: run, it unpacks the program into a fresh private temporary folder, runs
; it from there with its settings kept beside this package file, and removes the folder when the
; program ends. Built by scripts/build-win: makensis -DSTAGE=folder -DOUTFILE=file -DICON=file.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
SilentInstall silent
Name "定时提醒器"
Caption "定时提醒器"
OutFile "${OUTFILE}"
Icon "${ICON}"

Section
  ; $PLUGINSDIR: a folder of this run alone under the user's %TEMP%, which NSIS removes at the end.
  InitPluginsDir
  SetOutPath "$PLUGINSDIR\app"
  File /r "${STAGE}/*.*"
  ; Tells the program that it runs from a package and where the package lives: its settings go
  ; there. UTF-16 with a byte-order mark keeps any characters of the folder's name.
  FileOpen $0 "$PLUGINSDIR\app\package-origin" w
  FileWriteUTF16LE /BOM $0 "$EXEDIR"
  FileClose $0
  ExecWait '"$PLUGINSDIR\app\reminder.exe"' $1
  ; Step out of the folder so that it can go.
  SetOutPath "$TEMP"
  RMDir /r "$PLUGINSDIR\app"
  SetErrorLevel $1
SectionEnd
