// Everything jahrfix says, in code page 437 ("\x81" is "ü"). Each "%s"
// stands for the program path, in the protected-file text the second one
// for the table's name.
#pragma once

#include <string_view>

namespace text
{

// Standard error: the help text and the warnings after which the run
// goes on.
constexpr std::string_view help =
    "\nDie Syntax ist %s [h] [JJJJ]"
    "\n\nDas Programm setzt das Datum der *.dbf-Dateien auf das Datum in "
    "der\nQ84.MEM. "
    "Mit 'JJJJ' kann das Jahr angegeben werden, nach dem in der\nQ84.MEM "
    "gesucht werden soll. Wird kein Jahr angegeben gilt das\nJahr des "
    "Filedatums der Q84.MEM oder 1996."
    "\nDie Option 'h' gibt diesen Hilfetext heraus.\n"
    "\nVersion 1.1\nWeiter mit <ENTER>\n";
constexpr std::string_view no_tables =
    "\n\t%s:\n\tKann die DBF-Dateien nicht finden!";
constexpr std::string_view protected_file =
    "\n\t%s:\n\tKann die Datei %s nicht neu setzen! Gesch\x81tzte Datei?";
constexpr std::string_view pause = "\n\tWeiter mit <ENTER>\n";

// Standard output: the fatal texts, each followed by a key wait.
constexpr std::string_view unreadable =
    "\n\t%s:\n\tQ84.MEM kann nicht gelesen werden!\n\tProgrammabbruch!";
constexpr std::string_view no_memory =
    "\n\t%s:\n\tQ84.MEM kann nicht gelesen werden!\n\tNicht gen\x81gend "
    "Speicherplatz vorhanden!\n\tProgrammabbruch!";
constexpr std::string_view not_found =
    "\n\t%s:\n\tKann die Zeitangaben in der Q84.MEM nicht "
    "finden!\n\tProgrammabbruch!";
constexpr std::string_view no_record =
    "\n\t%s:\n\tKann Q84OS2.DAT nicht erstellen! "
    "Programmabbruch!\n\tWeiter mit <ENTER>!";

} // namespace text
