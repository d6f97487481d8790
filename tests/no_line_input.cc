// Runs a program on this console with line input (and echo) switched off,
// as a program that ended without restoring it may leave the console, and
// ends with its status: no_line_input PROGRAM [ARGUMENT...]
#include <string>

#include <windows.h>

int
main(int argc, char *argv[])
{
	if (argc < 2)
		return 2;
	HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
	DWORD mode = 0;
	if (GetConsoleMode(in, &mode) == 0 ||
	    SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT |
	                                                  ENABLE_ECHO_INPUT)) ==
	        0)
		return 2;
	std::string line;
	for (int i = 1; i < argc; i++)
		line += std::string(i > 1 ? " " : "") + '"' + argv[i] + '"';
	STARTUPINFOA si{};
	si.cb = sizeof si;
	PROCESS_INFORMATION pi{};
	if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0,
	                   nullptr, nullptr, &si, &pi) == 0)
		return 2;
	WaitForSingleObject(pi.hProcess, INFINITE);
	DWORD status = 2;
	GetExitCodeProcess(pi.hProcess, &status);
	return static_cast<int>(status);
}
