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
if "%status%"=="255" goto unwritten
if not "%status%"=="0" goto failed
rem The date the tables now carry, from the record, so that a wrong one
rem is seen before the logbook starts. Its bytes are shown as they are,
rem also where they mean something to cmd.
if not exist Q84OS2.DAT goto norecord
if exist Q84OS2.DAT\* goto norecord
rem One line of 16 characters without a line end: for /f takes it whole
rem (set /p drops its last character under wine).
set record=
for /f "usebackq delims=" %%d in ("Q84OS2.DAT") do set "record=%%d"
setlocal EnableDelayedExpansion
echo jahrfix-start: jahrfix hat das Datum der Tabellen auf !record! gesetzt; der Emulator wird gestartet.
endlocal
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
>&2 echo Aufruf: jahrfix-start ORDNER EMULATOR [ARGUMENT...]
>&2 echo Beispiel: jahrfix-start C:\DOS\LOGBUCH C:\DOSBox\dosbox.exe -conf C:\DOS\logbuch.conf
exit /b 2
:nosettings
>&2 echo jahrfix-start: In %~1 ist keine Q84.MEM (falscher Ordner?); der Emulator wird nicht gestartet.
exit /b 1
:nofolder
>&2 echo jahrfix-start: Kann nicht in %~1 wechseln; der Emulator wird nicht gestartet.
exit /b 1
:failed
rem A fatal text ends without a line end: the launcher's line starts a new
rem one.
>&2 echo.
>&2 echo jahrfix-start: jahrfix endete mit Status %status%; der Emulator wird nicht gestartet.
exit /b %status%
:unwritten
>&2 echo.
>&2 echo jahrfix-start: jahrfix endete mit Status 255: die Tabellen haben ihr Datum, aber Q84OS2.DAT konnte nicht geschrieben werden, auch nicht an ihrem Platz (Platte voll?); der Emulator wird nicht gestartet.
exit /b 255
:norecord
>&2 echo jahrfix-start: jahrfix hat keine Q84OS2.DAT geschrieben; der Emulator wird nicht gestartet.
exit /b 1
