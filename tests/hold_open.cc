// Holds a file open until it is ended or its input gives a line, as
// another program may: without sharing it, as a program that locks its
// files does, or with "share" as one that lets others read, write and
// delete it while it holds delete access itself. Makes the file MARK once
// it holds it: hold_open FILE MARK [share]
#include <cstring>

#include <windows.h>

int
main(int argc, char *argv[])
{
	if (argc != 3 && argc != 4)
		return 2;
	bool share = argc == 4 && std::strcmp(argv[3], "share") == 0;
	HANDLE f = CreateFileA(
	    argv[1],
	    share ? GENERIC_READ | GENERIC_WRITE | DELETE : GENERIC_READ,
	    share ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0,
	    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
