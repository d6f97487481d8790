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
if not exist "%~1\" goto nosettings
if exist "%~1\Q84.MEM" goto settings
rem A folder whose entries cannot be seen may well hold a Q84.MEM.
if not exist "%~1\*" goto unreadable
goto nosettings
:settings
if exist "%~1\Q84.MEM\*" goto nosettings
rem The emulator is looked for before anything is run, and found, like one
rem given by a relative path, before the change of folder.
call :find "%~2"
if not defined found goto noemulator
if not exist "%~dp0jahrfix.exe" goto nojahrfix
cd /d "%~1"
if errorlevel 1 goto nofolder
"%~dp0jahrfix.exe"
set status=%errorlevel%
if "%status%"=="255" goto unwritten
if not "%status%"=="0" goto failed
rem The date the tables now carry, from the record, so that a wrong one is
rem seen before the logbook starts.
if not exist Q84OS2.DAT goto norecord
if exist Q84OS2.DAT\* goto norecord
call :record
echo jahrfix-start: jahrfix hat das Datum der Tabellen auf %shown% gesetzt; der Emulator wird gestartet.
shift
shift
set arguments=
:collect
if "%~1"=="" goto start
set arguments=%arguments% %1
shift
goto collect
:start
"%found%"%arguments%
exit /b %errorlevel%

rem Sets found to the full name of the program %1 as cmd would start it,
rem or leaves it empty: a path as given, else in the current folder, else
rem along PATH; a name with an extension as it is first, then each with
rem the extensions of PATHEXT. ("where /q" is no help: under wine it
rem reports a program that is nowhere as found.)
:find
set found=
set extensions=%PATHEXT%
if not "%~x1"=="" set extensions="" %PATHEXT%
for %%E in (%extensions%) do if not defined found if exist "%~f1%%~E" if not exist "%~f1%%~E\*" set "found=%~f1%%~E"
if defined found exit /b 0
rem Along PATH only a bare name, as cmd looks for it.
for %%I in ("%~1") do if not "%%~nxI"=="%~1" exit /b 0
for %%E in (%extensions%) do if not defined found call :along "%~1%%~E"
exit /b 0
rem (A name of its own for each: wine's cmd looks along PATH for the name
rem before a for variable in it is replaced.)
:along
for %%P in (%1) do if not "%%~$PATH:P"=="" set "found=%%~$PATH:P"
exit /b 0

rem Sets shown to the record as the date line shows it, ready for echo
rem (each character that means something to cmd there behind a caret):
rem each character that is no printable ASCII one as "?", and so a quote,
rem which cmd cannot carry in a line, and each line end (CR LF, as jahrfix
rem writes it) between two lines as "??" (for /f passes over empty lines,
rem and so over line ends at the start and all but one of several in a
rem row). So no byte of the record can split the line or
rem reach the console as a control sequence. The lines are read with
rem delayed expansion off, so that no "!" in them is taken for a variable.
:record
set shown=
set lines=
for /f "usebackq delims=" %%d in ("Q84OS2.DAT") do (
	set "line=%%d"
	call :line
)
exit /b 0

:line
if defined lines set "shown=%shown%??"
set lines=1
set "line=%line:"=?%"
:character
if not defined line exit /b 0
set "c=%line:~0,1%"
set "line=%line:~1%"
rem Every printable character but the quote is a delimiter here: only
rem another one leaves a token.
for /f "delims=!#$%%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\]^_`abcdefghijklmnopqrstuvwxyz{|}~ " %%x in ("%c%") do set "c=?"
for %%s in ("&" "|" "<" ">" "^") do if "%c%"==%%s set "c=^%c%"
set "shown=%shown%%c%"
goto character

:usage
>&2 echo Aufruf: jahrfix-start ORDNER EMULATOR [ARGUMENT...]
>&2 echo Beispiel: jahrfix-start C:\DOS\LOGBUCH C:\DOSBox\dosbox.exe -conf C:\DOS\logbuch.conf
exit /b 2
:nosettings
>&2 echo jahrfix-start: In %~1 ist keine Q84.MEM (falscher Ordner?); der Emulator wird nicht gestartet.
exit /b 1
:unreadable
>&2 echo jahrfix-start: Kann den Ordner %~1 nicht lesen; der Emulator wird nicht gestartet.
exit /b 1
:nofolder
>&2 echo jahrfix-start: Kann nicht in den Ordner %~1 wechseln; der Emulator wird nicht gestartet.
exit /b 1
:noemulator
>&2 echo jahrfix-start: Kann den Emulator %~2 nicht finden; jahrfix wird nicht aufgerufen.
exit /b 127
:nojahrfix
>&2 echo jahrfix-start: Kann jahrfix nicht finden; der Emulator wird nicht gestartet.
exit /b 127
:failed
rem A fatal text ends without a line end: the launcher's line starts a new
rem one.
>&2 echo.
>&2 echo jahrfix-start: jahrfix endete mit Status %status%; der Emulator wird nicht gestartet.
exit /b %status%
:unwritten
rem jahrfix wrote no text of its own (after warnings, its pause ended the
rem line): the launcher's line follows without an empty one.
>&2 echo jahrfix-start: jahrfix endete mit Status 255: Die Tabellen haben das neue Datum, aber Q84OS2.DAT konnte nicht geschrieben werden (kein Speicherplatz mehr frei?); der Emulator wird nicht gestartet.
exit /b 255
:norecord
>&2 echo jahrfix-start: jahrfix hat keine Q84OS2.DAT geschrieben; der Emulator wird nicht gestartet.
exit /b 1
