// Holds a file open without sharing, as a program that locks its files
// does, until it is ended or its input gives a line; makes the file MARK
// once it holds it: hold_open FILE MARK
#include <windows.h>

int
main(int argc, char *argv[])
{
	if (argc != 3)
		return 2;
	HANDLE f = CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
	                       FILE_ATTRIBUTE_NORMAL, nullptr);
	if (f == INVALID_HANDLE_VALUE)
		return 1;
	HANDLE mark = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr,
	                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (mark == INVALID_HANDLE_VALUE)
		return 1;
	CloseHandle(mark);
	char line[64];
	DWORD n = 0;
	ReadFile(GetStdHandle(STD_INPUT_HANDLE), line, sizeof line, &n,
	         nullptr);
	CloseHandle(f);
	return 0;
}
