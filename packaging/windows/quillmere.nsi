; The Windows installer: the programs, the window with its DLLs when it was built, the
; README, the synonym table and the examples, for the user who installs it (no administrator rights needed, as
; on most managed desktops), with Start-menu entries and an uninstaller.
;   makensis -DSTAGE=FOLDER -DOUTFILE=SETUP.exe -DICON=quillmere.ico quillmere.nsi
; A 64-bit installer for the 64-bit programs (it also runs where no 32-bit layer is).
Target amd64-unicode
!define APP "Quillmere"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "${APP}"
OutFile "${OUTFILE}"
; The programs' own icon, for the installer and the uninstaller.
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
SetCompressor /SOLID lzma

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${APP}"
  !if /FileExists "${STAGE}\quillmere.exe"
    CreateShortcut "$SMPROGRAMS\${APP}\${APP}.lnk" "$INSTDIR\quillmere.exe"
  !endif
  CreateShortcut "$SMPROGRAMS\${APP}\Read me.lnk" "$INSTDIR\README-WINDOWS.txt"
  CreateShortcut "$SMPROGRAMS\${APP}\Uninstall ${APP}.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
SectionEnd

; Only what the installer put there is removed: the folder may have been chosen by hand.
Section "Uninstall"
  Delete "$INSTDIR\*.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\README-WINDOWS.txt"
  Delete "$INSTDIR\synonyms.csv"
  RMDir /r "$INSTDIR\examples"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir "$INSTDIR"
  RMDir /r "$SMPROGRAMS\${APP}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
