// Windows: the console. The standard handles, the texts in the console's
// code page or as characters, the two waits and the clear screen.
#include "win32/internal.h"

#include <algorithm>
#include <cstring>

#include <conio.h>
#include <shellapi.h>

namespace sys
{

namespace
{

// The bytes in that code page as wide characters; empty where the
// conversion fails: a conversion that fails gives no text, never NULs.
std::wstring
wide_from(std::string_view bytes, UINT codepage, DWORD flags)
{
	if (bytes.empty())
		return {};
	auto size = static_cast<int>(bytes.size());
	int n = MultiByteToWideChar(codepage, flags, bytes.data(), size,
	                            nullptr, 0);
	if (n <= 0)
		return {};
	std::wstring w(static_cast<std::size_t>(n), L'\0');
	if (MultiByteToWideChar(codepage, flags, bytes.data(), size, w.data(),
	                        n) != n)
		return {};
	return w;
}

} // namespace

bool
win32::utf8_form(std::string_view bytes)
{
	// A byte that begins no character announces more than any name has.
	constexpr std::size_t never = std::string_view::npos;
	for (std::size_t i = 0; i < bytes.size();) {
		auto b = static_cast<unsigned char>(bytes[i++]);
		std::size_t more = b < 0x80   ? 0
		                   : b < 0xc2 ? never
		                   : b < 0xe0 ? 1
		                   : b < 0xf0 ? 2
		                   : b < 0xf5 ? 3
		                              : never;
		if (more > bytes.size() - i)
			return false;
		// The byte after the lead is narrower where the longer form
		// of a shorter character, a surrogate or a code past U+10FFFF
		// would begin: none of them is UTF-8, and each would be shown
		// as marks where the ANSI code page has the letters.
		unsigned lo = b == 0xe0 ? 0xa0 : b == 0xf0 ? 0x90 : 0x80;
		unsigned hi = b == 0xed ? 0x9f : b == 0xf4 ? 0x8f : 0xbf;
		for (; more > 0; more--, lo = 0x80, hi = 0xbf) {
			auto c = static_cast<unsigned char>(bytes[i++]);
			if (c < lo || c > hi)
				return false;
		}
	}
	return true;
}

std::wstring
wide(std::string_view utf8)
{
	return wide_from(utf8, CP_UTF8, 0);
}

// What a file or pipe gets for a character that its code page lacks: a
// mark that no file name can hold and no command takes for a wildcard, so
// that a name shown with it never names another file, as a look-alike
// would ("Adam.dbf" for "\u0104dam.dbf", "??.dbf" for a Japanese name).
constexpr char missing_mark[] = "|";

std::string
narrow(std::wstring_view w, UINT codepage)
{
	if (w.empty())
		return {};
	// UTF-8 and UTF-7 hold every character, and Windows refuses a mark
	// for them: with one, nothing at all is written. The few code pages
	// that take no flags (ISO-2022 and the like) convert as Windows does.
	bool unicode = codepage == CP_UTF8 || codepage == CP_UTF7;
	const char *mark = unicode ? nullptr : missing_mark;
	auto size = static_cast<int>(w.size());
	DWORD flags = unicode ? 0 : WC_NO_BEST_FIT_CHARS;
	int n = WideCharToMultiByte(codepage, flags, w.data(), size, nullptr, 0,
	                            mark, nullptr);
	if (n == 0 && flags != 0) {
		flags = 0;
		n = WideCharToMultiByte(codepage, flags, w.data(), size,
		                        nullptr, 0, mark, nullptr);
	}
	if (n <= 0)
		return {};
	std::string s(static_cast<std::size_t>(n), '\0');
	if (WideCharToMultiByte(codepage, flags, w.data(), size, s.data(), n,
	                        mark, nullptr) != n)
		return {};
	return s;
}

namespace
{

HANDLE
handle_of(Stream s)
{
	return GetStdHandle(s == Stream::out ? STD_OUTPUT_HANDLE
	                                     : STD_ERROR_HANDLE);
}

// A standard handle that the caller did not give: nothing to write to or
// read from.
bool
is_missing(HANDLE h)
{
	return h == nullptr || h == INVALID_HANDLE_VALUE;
}

bool
is_console(HANDLE h)
{
	DWORD mode = 0;
	return h != INVALID_HANDLE_VALUE && h != nullptr &&
	       GetConsoleMode(h, &mode) != 0;
}

// What the program writes reaches the screen or a file as a DOS text
// stream would write it: each line feed as CR LF. A console gets the
// characters themselves, whatever its code page; a file or pipe gets the
// bytes of the console's output code page.
void
put(Stream s, std::wstring_view text)
{
	std::wstring crlf;
	for (wchar_t c : text) {
		if (c == L'\n')
			crlf += L'\r';
		crlf += c;
	}
	HANDLE h = handle_of(s);
	if (is_missing(h))
		return;
	if (is_console(h)) {
		std::wstring_view rest = crlf;
		while (!rest.empty()) {
			DWORD n = 0;
			if (WriteConsoleW(h, rest.data(),
			                  static_cast<DWORD>(rest.size()), &n,
			                  nullptr) == 0 ||
			    n == 0)
				return;
			rest.remove_prefix(n);
		}
		return;
	}
	UINT cp = GetConsoleOutputCP();
	std::string bytes = narrow(crlf, cp != 0 ? cp : GetOEMCP());
	std::string_view rest = bytes;
	while (!rest.empty()) {
		DWORD n = 0;
		if (WriteFile(h, rest.data(), static_cast<DWORD>(rest.size()),
		              &n, nullptr) == 0 ||
		    n == 0)
			return; // an output that cannot be written to
			        // stops nothing
		rest.remove_prefix(n);
	}
}

// One byte of standard input, or false at its end.
bool
read_byte()
{
	char c = 0;
	DWORD n = 0;
	HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
	return !is_missing(in) && ReadFile(in, &c, 1, &n, nullptr) != 0 &&
	       n == 1;
}

} // namespace

bool
guard_standard_streams()
{
	// A standard handle that the caller named but that is not open
	// here could be given to a file of the run; it is dropped, and its
	// texts go nowhere.
	for (DWORD id :
	     {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
		HANDLE h = GetStdHandle(id);
		DWORD flags = 0;
		if (!is_missing(h) && GetHandleInformation(h, &flags) == 0 &&
		    SetStdHandle(id, nullptr) == 0)
			return false;
	}
	return true;
}

std::vector<std::string>
arguments(int /*argc*/, char * /*argv*/[])
{
	// The C runtime's argv is in the ANSI code page, which cannot hold
	// every name; the wide command line can.
	std::vector<std::string> args;
	int n = 0;
	LPWSTR *w = CommandLineToArgvW(GetCommandLineW(), &n);
	if (w == nullptr)
		return args;
	for (int i = 0; i < n; i++)
		args.push_back(narrow(w[i], CP_UTF8)); // NOLINT
	LocalFree(static_cast<HLOCAL>(w));
	return args;
}

void
write_text(Stream s, std::string_view cp437)
{
	std::wstring w;
	for (char c : cp437)
		w += c == '\x81'
		         ? L'\u00fc'
		         : static_cast<wchar_t>(static_cast<unsigned char>(c));
	put(s, w);
}

void
write_name(Stream s, std::string_view name)
{
	// Every name of the run is UTF-8, but for the C runtime's own
	// argv[0], which the run falls back on where memory ran out before
	// the command line was converted: that one is in the ANSI code page.
	put(s,
	    win32::utf8_form(name) ? wide(name) : wide_from(name, CP_ACP, 0));
}
void
clear_screen()
{
	HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
	CONSOLE_SCREEN_BUFFER_INFO info{};
	if (!is_console(out) || GetConsoleScreenBufferInfo(out, &info) == 0)
		return;
	COORD home = {0, 0};
	DWORD cells = static_cast<DWORD>(info.dwSize.X) *
	              static_cast<DWORD>(info.dwSize.Y);
	DWORD n = 0;
	FillConsoleOutputCharacterW(out, L' ', cells, home, &n);
	FillConsoleOutputAttribute(out, info.wAttributes, cells, home, &n);
	SetConsoleCursorPosition(out, home);
}

void
key_wait()
{
	if (!is_console(GetStdHandle(STD_INPUT_HANDLE))) {
		read_byte();
		return;
	}
	// An arrow or function key comes as two codes; both belong to the
	// one key.
	int c = _getch();
	if (c == 0 || c == 0xe0)
		_getch();
}

void
line_wait()
{
	HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
	if (!is_console(in)) {
		read_byte();
		return;
	}
	// The console hands over the line at ENTER; take all of it, so that
	// nothing the user typed is left for the shell afterwards.
	char line[512];
	for (;;) {
		DWORD n = 0;
		SetLastError(ERROR_SUCCESS);
		bool read = ReadFile(in, line, sizeof line, &n, nullptr) != 0;
		// Ctrl+C or closing the window ends the read before the
		// console's handler ends the program: the wait goes on until
		// it has, so that nothing more is done, no record written.
		if ((!read || n == 0) &&
		    GetLastError() == ERROR_OPERATION_ABORTED)
			continue;
		// A console without line input delivers ENTER as a bare
		// carriage return.
		if (!read || n == 0 || std::memchr(line, '\n', n) != nullptr ||
		    std::memchr(line, '\r', n) != nullptr)
			return;
	}
}

} // namespace sys
