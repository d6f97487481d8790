@echo off
rem jahrfix-start ORDNER EMULATOR [ARGUMENT...]: the two steps before the
rem logbook, in their order. jahrfix.exe (beside this file) gives the
rem tables in the data folder their date back, and only after a run that
rem ended with status 0 (also one whose warnings the user has confirmed
rem with ENTER) the emulator starts, in that folder, with its arguments.
rem jahrfix ends silently with status 0 where there is no Q84.MEM, so a
rem wrong folder is caught here.
setlocal
if "%~2"=="" goto usage
if not exist "%~1\Q84.MEM" goto nosettings
if exist "%~1\Q84.MEM\*" goto nosettings
rem An emulator given by a relative path is found before the change of
rem folder.
set emulator=%2
if exist "%~2" set emulator="%~f2"
cd /d "%~1"
if errorlevel 1 goto nofolder
"%~dp0jahrfix.exe"
set status=%errorlevel%
if not "%status%"=="0" goto failed
shift
shift
set arguments=
:collect
if "%~1"=="" goto start
set arguments=%arguments% %1
shift
goto collect
:start
%emulator%%arguments%
exit /b %errorlevel%

:usage
echo Aufruf: jahrfix-start ORDNER EMULATOR [ARGUMENT...] 1>&2
echo Beispiel: jahrfix-start C:\DOS\LOGBUCH C:\DOSBox\dosbox.exe -conf C:\DOS\logbuch.conf 1>&2
exit /b 2
:nosettings
echo jahrfix-start: In %~1 ist keine Q84.MEM (falscher Ordner?); der Emulator wird nicht gestartet. 1>&2
exit /b 1
:nofolder
echo jahrfix-start: Kann nicht in %~1 wechseln; der Emulator wird nicht gestartet. 1>&2
exit /b 1
:failed
echo jahrfix-start: jahrfix endete mit Status %status% (siehe oben); der Emulator wird nicht gestartet. 1>&2
exit /b %status%
