// Makes the N-th call of one function that jahrfix.exe imports fail, so
// that a test can walk every fault path of the Windows program under wine.
// Linked into jahrfix_faults.exe, the program's own objects with this one:
//
//   JAHRFIX_FAIL=name:n:error   the n-th call of name fails with that
//                               error, one that the table names for it;
//   JAHRFIX_FAIL=name:n:error:k the n-th and the k-1 calls after it (a
//                               file system on which every new name is
//                               taken)
//   JAHRFIX_FAIL=name:n:replace the file JAHRFIX_REPLACE_FROM is renamed
//                               over JAHRFIX_REPLACE_TO just before the
//                               n-th call, which then goes on (another
//                               run that puts its record in place, or a
//                               program that takes the record away)
//   JAHRFIX_FAIL_REPORT=file    appends "started" at start, "fired" when
//                               the call fails, and at the end a line
//                               "name count errors..." for every function
//                               of the table below that the program
//                               imports, and "unlisted name" for every
//                               other system function that it imports
//                               and without_faults does not name
//
// Its first constructor points the program's import table at the
// wrappers: every call that the program and its C++ library make through
// the table counts, and the wrapper calls the function that the loader
// bound. What the system's DLLs call among themselves (msvcrt's own
// malloc, the console reads of _getch) stays out. The import table is
// patched rather than its pointers defined ahead of the import libraries
// because malloc, which the C runtime and the C++ library call by name,
// cannot be had the second way, and so that the wrapper calls what the
// loader bound, not what a second look-up finds.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <utility>

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>

// A user's disk quota on NTFS that has no room left, as the Windows SDK
// names it; mingw-w64's headers lack it.
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

namespace
{

// A function that can be made to fail: its name in the import table, what
// it returns when it fails, whether the failing call is made all the same
// (a close that reports an error has still closed), the errors that the
// test fails it with, by name (", " between them) and value, and, filled
// at start, the function the loader bound and the number of calls.
struct Hook {
	const char *name;
	void *wrapper;
	std::intptr_t failed;
	bool made;
	const char *errors;
	DWORD values[4];
	void *real;
	unsigned long calls;
};

// Functions that the program imports, but that neither touch a file, the
// console or memory nor convert text.
constexpr const char *without_faults[] = {
    // The program's own: the command line (whose failure leaves a run
    // without arguments), the last error, the wait between retries, the
    // clock's conversions.
    "CommandLineToArgvW",
    "FileTimeToSystemTime",
    "GetCommandLineW",
    "GetCurrentProcessId",
    "GetLastError",
    "GetOEMCP", // has no failure
    "LocalFree",
    "SetLastError",
    "Sleep",
    "SystemTimeToFileTime",
    "SystemTimeToTzSpecificLocalTime",
    "TzSpecificLocalTimeToSystemTime",
    // Only called after a call that failed, which one fault cannot follow.
    "GetFileAttributesW",
    "SetStdHandle",
    // The C runtime's, the threads' and the unwinder's housekeeping, and
    // the stack protector's random start.
    "AddVectoredExceptionHandler",
    "CreateEventA",
    "CreateSemaphoreA",
    "CryptAcquireContextA",
    "CryptGenRandom",
    "CryptReleaseContext",
    "DeleteCriticalSection",
    "DuplicateHandle",
    "EnterCriticalSection",
    "GetCurrentProcess",
    "GetCurrentThread",
    "GetCurrentThreadId",
    "GetModuleHandleW",
    "OpenProcess",
    "GetProcAddress",
    "GetProcessAffinityMask",
    "GetStartupInfoA",
    "GetSystemTimeAsFileTime",
    "GetThreadContext",
    "GetThreadPriority",
    "GetTickCount64",
    "InitializeCriticalSection",
    "IsDBCSLeadByteEx",
    "IsDebuggerPresent",
    "LeaveCriticalSection",
    "LoadLibraryW",
    "OutputDebugStringA",
    "RaiseException",
    "ReleaseSemaphore",
    "RemoveVectoredExceptionHandler",
    "ResetEvent",
    "ResumeThread",
    "RtlCaptureContext",
    "RtlLookupFunctionEntry",
    "RtlUnwindEx",
    "RtlVirtualUnwind",
    "SetEvent",
    "SetProcessAffinityMask",
    "SetThreadContext",
    "SetThreadPriority",
    "SetUnhandledExceptionFilter",
    "SuspendThread",
    "TlsAlloc",
    "TlsGetValue",
    "TlsSetValue",
    "TryEnterCriticalSection",
    "VirtualProtect",
    "VirtualQuery",
    "WaitForMultipleObjects",
    "WaitForSingleObject",
    "__C_specific_handler",
};

// The state that JAHRFIX_FAIL names, read before any wrapped call; plain data,
// so that no wrapper takes a lock to reach it.
Hook *failing = nullptr;
unsigned long fail_at = 0;
unsigned long fail_times = 1;
DWORD fail_error = 0;
char report[MAX_PATH * 3] = "";
bool replace_instead = false;
char replace_from[MAX_PATH * 3] = "";
char replace_to[MAX_PATH * 3] = "";

// What this file calls itself, taken from kernel32 by name and not through
// the import table, so that its own calls are never counted or failed and
// add nothing to what the program imports.
template <typename F>
F
own(const char *name)
{
	return reinterpret_cast<F>(reinterpret_cast<void *>( // NOLINT
	    GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

// Appends text to the report file.
void
append(const char *text)
{
	if (report[0] == '\0')
		return;
	static auto create = own<decltype(&CreateFileA)>("CreateFileA");
	static auto write = own<decltype(&WriteFile)>("WriteFile");
	static auto close = own<decltype(&CloseHandle)>("CloseHandle");
	HANDLE f = create(report, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
	                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (f == INVALID_HANDLE_VALUE)
		return;
	DWORD n = 0;
	write(f, text, static_cast<DWORD>(std::strlen(text)), &n, nullptr);
	close(f);
}

// Counts a call of h; true when it is the one to fail, with the error set.
bool
fails(Hook &h)
{
	unsigned long n = ++h.calls;
	if (&h != failing || n < fail_at || n >= fail_at + fail_times)
		return false;
	append("fired\n");
	if (replace_instead) {
		static auto move = own<decltype(&MoveFileExA)>("MoveFileExA");
		move(replace_from, replace_to, MOVEFILE_REPLACE_EXISTING);
		return false;
	}
	return true;
}

template <typename R>
R
as_result(std::intptr_t v)
{
	if constexpr (std::is_pointer_v<R>)
		return reinterpret_cast<R>(v); // NOLINT
	else
		return static_cast<R>(v);
}

template <typename F> struct Wrapper;

// The wrapper of the function at index I of the table, of type F.
template <typename R, typename... A> struct Wrapper<R(WINAPI *)(A...)> {
	template <std::size_t I> static R WINAPI call(A... a);
};

extern Hook hooks[];

template <typename R, typename... A>
template <std::size_t I>
R WINAPI
Wrapper<R(WINAPI *)(A...)>::call(A... a)
{
	Hook &h = hooks[I];
	auto real = reinterpret_cast<R(WINAPI *)(A...)>(h.real); // NOLINT
	if (!fails(h))
		return real(a...);
	if (h.made)
		real(a...);
	SetLastError(fail_error);
	return as_result<R>(h.failed);
}

// malloc is the C runtime's: it fails as the runtime's own does.
void *failing_malloc(std::size_t size);

// The entry of the table for the function of type F at index I.
template <typename F, std::size_t I>
Hook
hook(const char *name, std::intptr_t failed, bool made, const char *errors,
     std::initializer_list<DWORD> values)
{
	Hook h{};
	h.name = name;
	h.wrapper = reinterpret_cast<void *>(&Wrapper<F>::template call<I>);
	h.failed = failed;
	h.made = made;
	h.errors = errors;
	std::copy_n(values.begin(),
	            std::min(values.size(), std::size(h.values)), h.values);
	return h;
}

// One line per function: its name, the value it returns on failure and
// the errors to fail it with (up to four); MADE_HOOK for one whose failing
// call is made all the same. The errors are named here, not through a
// second macro, which would expand the names before they are quoted.
#define HOOK(name, failed, ...)                                                \
	hook<decltype(&::name), __COUNTER__ - base>(                           \
	    #name, (std::intptr_t)(failed), false, #__VA_ARGS__,               \
	    {__VA_ARGS__})
#define MADE_HOOK(name, failed, ...)                                           \
	hook<decltype(&::name), __COUNTER__ - base>(                           \
	    #name, (std::intptr_t)(failed), true, #__VA_ARGS__, {__VA_ARGS__})

// Built before start() below reads it.
constexpr int base = __COUNTER__ + 1;
Hook hooks[] __attribute__((init_priority(101))) = {
    HOOK(CreateFileW, INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED,
         ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, ERROR_FILE_EXISTS),
    HOOK(ReadFile, FALSE, ERROR_IO_DEVICE, ERROR_LOCK_VIOLATION),
    HOOK(WriteFile, FALSE, ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL,
         ERROR_LOCK_VIOLATION, ERROR_IO_DEVICE),
    MADE_HOOK(CloseHandle, FALSE, ERROR_IO_DEVICE),
    HOOK(GetFileType, FILE_TYPE_UNKNOWN, ERROR_IO_DEVICE),
    HOOK(GetFileTime, FALSE, ERROR_IO_DEVICE),
    HOOK(SetFileTime, FALSE, ERROR_ACCESS_DENIED),
    HOOK(GetFileSizeEx, FALSE, ERROR_IO_DEVICE),
    HOOK(GetFileInformationByHandleEx, FALSE, ERROR_IO_DEVICE),
    HOOK(GetFinalPathNameByHandleW, 0, ERROR_IO_DEVICE),
    HOOK(GetFullPathNameW, 0, ERROR_IO_DEVICE),
    HOOK(FindFirstFileExW, INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED),
    HOOK(FindNextFileW, FALSE, ERROR_IO_DEVICE),
    MADE_HOOK(FindClose, FALSE, ERROR_IO_DEVICE),
    HOOK(MoveFileExW, FALSE, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
         ERROR_IO_DEVICE, ERROR_DISK_FULL),
    HOOK(DeleteFileW, FALSE, ERROR_ACCESS_DENIED),
    HOOK(FlushFileBuffers, FALSE, ERROR_IO_DEVICE, ERROR_DISK_FULL,
         ERROR_DISK_QUOTA_EXCEEDED),
    HOOK(SetEndOfFile, FALSE, ERROR_DISK_FULL, ERROR_USER_MAPPED_FILE,
         ERROR_LOCK_VIOLATION),
    HOOK(SetFilePointerEx, FALSE, ERROR_IO_DEVICE),
    HOOK(LockFileEx, FALSE, ERROR_LOCK_VIOLATION, ERROR_NOT_SUPPORTED),
    HOOK(GetFileInformationByHandle, FALSE, ERROR_IO_DEVICE),
    HOOK(GetFileAttributesExW, FALSE, ERROR_ACCESS_DENIED),
    HOOK(SetFileInformationByHandle, FALSE, ERROR_ACCESS_DENIED,
         ERROR_SHARING_VIOLATION, ERROR_IO_DEVICE),
    HOOK(GetSecurityInfo, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED),
    HOOK(GetSecurityDescriptorControl, FALSE, ERROR_INVALID_SECURITY_DESCR),
    HOOK(BCryptGenRandom, 0xC0000001L, // STATUS_UNSUCCESSFUL
         ERROR_GEN_FAILURE),
    HOOK(GetStdHandle, INVALID_HANDLE_VALUE, ERROR_INVALID_HANDLE),
    HOOK(GetHandleInformation, FALSE, ERROR_INVALID_HANDLE),
    HOOK(GetConsoleMode, FALSE, ERROR_INVALID_HANDLE),
    HOOK(GetConsoleOutputCP, 0, ERROR_INVALID_HANDLE),
    HOOK(GetConsoleScreenBufferInfo, FALSE, ERROR_INVALID_HANDLE),
    HOOK(FillConsoleOutputCharacterW, FALSE, ERROR_INVALID_HANDLE),
    HOOK(FillConsoleOutputAttribute, FALSE, ERROR_INVALID_HANDLE),
    HOOK(SetConsoleCursorPosition, FALSE, ERROR_INVALID_HANDLE),
    HOOK(WriteConsoleW, FALSE, ERROR_IO_DEVICE),
    HOOK(WideCharToMultiByte, 0, ERROR_NO_UNICODE_TRANSLATION),
    HOOK(MultiByteToWideChar, 0, ERROR_NO_UNICODE_TRANSLATION),
    HOOK(CompareStringOrdinal, 0, ERROR_INVALID_PARAMETER),
    {"malloc",
     reinterpret_cast<void *>(&failing_malloc),
     0,
     false,
     "ENOMEM",
     {ENOMEM},
     nullptr,
     0},
};
constexpr std::size_t count = std::size(hooks);

void *
failing_malloc(std::size_t size)
{
	Hook &h = hooks[count - 1];
	if (fails(h)) {
		errno = ENOMEM;
		return nullptr;
	}
	return reinterpret_cast<void *(*)(std::size_t)>(h.real)( // NOLINT
	    size);
}

Hook *
find_hook(const char *name)
{
	for (Hook &h : hooks)
		if (std::strcmp(h.name, name) == 0)
			return &h;
	return nullptr;
}

bool
is_without_faults(const char *name)
{
	for (const char *n : without_faults)
		if (std::strcmp(n, name) == 0)
			return true;
	return false;
}

// The value of the error that h names so, or 0.
DWORD
error_named(const Hook &h, const char *wanted)
{
	std::size_t length = std::strlen(wanted);
	const char *at = h.errors;
	for (DWORD value : h.values) {
		if (std::strncmp(at, wanted, length) == 0 &&
		    (at[length] == ',' || at[length] == '\0'))
			return value;
		at = std::strchr(at, ',');
		if (at == nullptr)
			break;
		at += 2;
	}
	return 0;
}

// name:n:error[:k], parsed in place.
void
read_settings()
{
	auto getenv =
	    own<decltype(&GetEnvironmentVariableA)>("GetEnvironmentVariableA");
	static char wanted[128];
	DWORD n = getenv("JAHRFIX_FAIL", wanted, sizeof wanted);
	if (n > 0 && n < sizeof wanted) {
		char *at = std::strchr(wanted, ':');
		char *e = at != nullptr ? std::strchr(at + 1, ':') : nullptr;
		if (e != nullptr) {
			*at = *e = '\0';
			failing = find_hook(wanted);
			fail_at = std::strtoul(at + 1, nullptr, 10);
			if (char *k = std::strchr(e + 1, ':')) {
				*k = '\0';
				fail_times = std::strtoul(k + 1, nullptr, 10);
			}
			replace_instead = std::strcmp(e + 1, "replace") == 0;
			if (failing != nullptr)
				fail_error = error_named(*failing, e + 1);
		}
	}
	for (auto [name, to] : {std::pair{"JAHRFIX_REPLACE_FROM", replace_from},
	                        std::pair{"JAHRFIX_REPLACE_TO", replace_to}}) {
		n = getenv(name, to, MAX_PATH * 3);
		if (n == 0 || n >= MAX_PATH * 3)
			to[0] = '\0';
	}
	n = getenv("JAHRFIX_FAIL_REPORT", report, sizeof report);
	if (n == 0 || n >= sizeof report)
		report[0] = '\0';
}

char unlisted[4096] = "";

// Points every entry of the program's import table that the table above
// names at its wrapper, and notes the other functions imported.
void
hook_imports()
{
	auto *base = reinterpret_cast<unsigned char *>( // NOLINT
	    GetModuleHandleW(nullptr));
	auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base); // NOLINT
	auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(        // NOLINT
	    base + dos->e_lfanew);
	const IMAGE_DATA_DIRECTORY &dir =
	    nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
	auto *d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>( // NOLINT
	    base + dir.VirtualAddress);
	for (; d->Name != 0; d++) {
		auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>( // NOLINT
		    base + d->OriginalFirstThunk);
		auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>( // NOLINT
		    base + d->FirstThunk);
		for (; names->u1.AddressOfData != 0; names++, slots++) {
			if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
				continue;
			auto *by_name =
			    reinterpret_cast<IMAGE_IMPORT_BY_NAME *>( // NOLINT
			        base + names->u1.AddressOfData);
			const char *name =
			    reinterpret_cast<const char *>(by_name->Name);
			Hook *h = find_hook(name);
			if (h == nullptr) {
				// The C runtime's own functions are its
				// business; every system function is named.
				bool crt =
				    std::strncmp(reinterpret_cast<const char *>(
				                     base + d->Name),
				                 "msvcrt", 6) == 0;
				if (!crt && !is_without_faults(name) &&
				    std::strlen(unlisted) + std::strlen(name) +
				            12 <
				        sizeof unlisted) {
					std::strcat(unlisted, "unlisted ");
					std::strcat(unlisted, name);
					std::strcat(unlisted, "\n");
				}
				continue;
			}
			h->real = reinterpret_cast<void *>(slots->u1.Function);
			DWORD old = 0;
			VirtualProtect(&slots->u1.Function, sizeof(void *),
			               PAGE_READWRITE, &old);
			slots->u1.Function =
			    reinterpret_cast<ULONG_PTR>(h->wrapper);
			VirtualProtect(&slots->u1.Function, sizeof(void *), old,
			               &old);
		}
	}
}

// Before the program's and the C++ library's own constructors, after the C
// runtime's start-up (which does not check its memory, as the C library's
// on Linux is not counted either).
__attribute__((constructor(102))) void
start()
{
	read_settings();
	append("started\n");
	hook_imports();
}

// The counts, at the end of the run.
__attribute__((destructor)) void
finish()
{
	char line[128];
	for (const Hook &h : hooks) {
		if (h.real == nullptr)
			continue;
		std::size_t at = 0;
		for (const char *c = h.name; *c != '\0'; c++)
			line[at++] = *c;
		line[at++] = ' ';
		char digits[24];
		int d = 0;
		unsigned long n = h.calls;
		do
			digits[d++] = static_cast<char>('0' + n % 10);
		while ((n /= 10) != 0);
		while (d > 0)
			line[at++] = digits[--d];
		line[at++] = ' ';
		for (const char *c = h.errors; *c != '\0'; c++)
			if (*c != ',')
				line[at++] = *c;
		line[at++] = '\n';
		line[at] = '\0';
		append(line);
	}
	append(unlisted);
}

} // namespace
