@echo off
rem SPDX-License-Identifier: LGPL-2.1-or-later
rem Installs or uninstalls the Norvane VP6 codec for Video for Windows, for
rem programs of each width the package holds a codec for and Windows runs:
rem   setup.cmd install|uninstall
rem install.cmd and uninstall.cmd call it. Install copies codec\x64 into the
rem 64-bit system folder and codec\x86 into the 32-bit one (SysWOW64 on 64-bit
rem Windows), names each as vidc.vp62 in the Drivers32 key of its own view of
rem the registry, and notes in HKLM\SOFTWARE\Norvane of that view what it did
rem and which vidc.vp62 entry it replaced. Uninstall undoes only that.
setlocal EnableExtensions DisableDelayedExpansion
set "action=%~1"
if /i not "%action%"=="install" if /i not "%action%"=="uninstall" (
  echo usage: %~nx0 install^|uninstall 1>&2
  exit /b 2
)

rem A 32-bit command prompt on 64-bit Windows sees only the 32-bit system
rem folder and registry: go on in the 64-bit one.
if defined PROCESSOR_ARCHITEW6432 if exist "%SystemRoot%\Sysnative\cmd.exe" (
  "%SystemRoot%\Sysnative\cmd.exe" /c ""%~f0" %*"
  exit /b
)

rem The system folders and HKEY_LOCAL_MACHINE take administrators only: ask
rem for the rights in a new window, which then stays open until a key.
call :is_admin
if errorlevel 1 (
  if /i "%~2"=="/elevated" (
    echo This needs administrator rights, and none were given. 1>&2
    exit /b 1
  )
  echo Asking for administrator rights...
  call :elevate
  exit /b
)

set "codec=NorvaneVP6.dll"
set "here=%~dp0"
set "drivers=HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Drivers32"
set "ours=HKLM\SOFTWARE\Norvane"
set "failed=0"
if /i "%PROCESSOR_ARCHITECTURE%"=="x86" (
  rem 32-bit Windows: one folder, one registry.
  call :%action% 32 "%SystemRoot%\System32" ""
) else (
  call :%action% 64 "%SystemRoot%\System32" "/reg:64"
  call :%action% 32 "%SystemRoot%\SysWOW64" "/reg:32"
)
if "%failed%"=="0" (echo Done.) else (echo Not everything could be done: see above. 1>&2)
if /i "%~2"=="/elevated" pause
if not "%failed%"=="0" exit /b 1
exit /b 0

rem install BITS SYSTEM_FOLDER VIEW
:install
if "%~1"=="64" (set "dll=%here%x64\%codec%") else (set "dll=%here%x86\%codec%")
if not exist "%dll%" (
  echo No %~1-bit codec in this package: skipped.
  exit /b 0
)
copy /y "%dll%" "%~2\%codec%" >nul
if errorlevel 1 (
  echo Cannot copy %codec% into %~2: close the programs that use it and run this again. 1>&2
  set "failed=1"
  exit /b 1
)
call :read "%drivers%" vidc.vp62 %3
set "previous=%value%"
call :read "%ours%" VP6Codec %3
rem Ours already (run before): keep what the first run noted as replaced.
if not defined value if defined previous if /i not "%previous%"=="%codec%" (
  call :run reg add "%ours%" /v VP6CodecReplaced /t REG_SZ /d "%previous%" /f %~3
)
call :run reg add "%ours%" /v VP6Codec /t REG_SZ /d "%~2\%codec%" /f %~3
call :run reg add "%drivers%" /v vidc.vp62 /t REG_SZ /d "%codec%" /f %~3
echo Installed the %~1-bit VP6 codec: %~2\%codec%
exit /b 0

rem uninstall BITS SYSTEM_FOLDER VIEW
:uninstall
call :read "%ours%" VP6Codec %3
if not defined value (
  echo The %~1-bit VP6 codec was not installed by install.cmd: nothing to do.
  exit /b 0
)
set "file=%value%"
call :read "%ours%" VP6CodecReplaced %3
set "replaced=%value%"
call :read "%drivers%" vidc.vp62 %3
rem Only our entry: one that another codec has put there since stays.
if /i "%value%"=="%codec%" (
  if defined replaced (
    call :run reg add "%drivers%" /v vidc.vp62 /t REG_SZ /d "%replaced%" /f %~3
  ) else (
    call :run reg delete "%drivers%" /v vidc.vp62 /f %~3
  )
)
if exist "%file%" del /f "%file%"
if exist "%file%" (
  echo Cannot delete %file%: close the programs that use it and run this again. 1>&2
  set "failed=1"
  exit /b 1
)
call :run reg delete "%ours%" /f %~3
echo Uninstalled the %~1-bit VP6 codec: %file%
exit /b 0

rem run COMMAND...: runs it quietly; a failure is remembered.
:run
%* >nul
if errorlevel 1 set "failed=1"
exit /b 0

rem read KEY NAME VIEW: sets value to the value's data, or to nothing.
:read
set "value="
for /f "tokens=1,2,*" %%a in ('reg query "%~1" /v "%~2" %~3 2^>nul') do (
  if /i "%%a"=="%~2" set "value=%%c"
)
exit /b 0

:is_admin
rem Writing into the system folder is what the rights are needed for.
set "probe=%SystemRoot%\System32\norvane-setup-%RANDOM%.tmp"
copy /y nul "%probe%" >nul 2>nul
if not exist "%probe%" exit /b 1
del "%probe%" 2>nul
exit /b 0

:elevate
set "self=%~f0"
set "self=%self:'=''%"
powershell -NoProfile -Command "Start-Process -FilePath '%self%' -ArgumentList '%action%','/elevated' -Verb RunAs" 2>nul
if errorlevel 1 (
  echo Run %action%.cmd as an administrator: right-click it and choose "Run as administrator". 1>&2
  exit /b 1
)
exit /b 0
