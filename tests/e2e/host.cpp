// A host application for end-to-end tests: loads the library at run time, as
// hosts do (LoadLibrary on Windows, dlopen elsewhere), and runs the steps
// given on its command line, printing one line per call with its result.
//   host [--lib PATH] STEP...
//   open NAME | open-at NAME BAUD | open-at-by-ordinal NAME BAUD | open-null | read ADDR |
//   read-null ADDR | write ADDR VALUE | close | message | message-by-ordinal | roundtrip N |
//   ordinals | handles | cycle N NAME | fail N | sleep MS | unload | reload | blocks N WINDOW |
//   result | copy SIZE | version | list WINDOW ADDR,ADDR,... | printed ON | version-resource
// Each of the last five (but version-resource) also as STEP-by-ordinal.
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The calling convention is part of each pointer type below and has to match the DLL's exports: on
// 32-bit Windows a __stdcall callee pops its own arguments, so a mismatch would leave the stack
// wrong after the call.
#define CALL __stdcall
#else
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>
#define CALL
#endif

namespace {

using OpenFn = std::int32_t(CALL *)(void *, const char *);
using OpenExFn = std::int32_t(CALL *)(void *, const char *, std::int32_t);
using ReadFn = std::int32_t(CALL *)(std::uint32_t, std::uint32_t *);
using WriteFn = std::int32_t(CALL *)(std::uint32_t, std::uint32_t);
using CloseFn = std::int32_t(CALL *)();
using MessageFn = const char *(CALL *)();
using ReadBlockFn = std::int32_t(CALL *)(std::uint32_t, std::uint32_t *, std::int32_t,
                                         std::int32_t);
using WriteBlockFn = std::int32_t(CALL *)(std::uint32_t, const std::uint32_t *, std::int32_t);
using ResultFn = std::int32_t(CALL *)(std::int32_t *);
using CopyFn = std::int32_t(CALL *)(char *, std::int32_t);
using VersionFn = const char *(CALL *)();
using ListFn = std::int32_t(CALL *)(const std::uint32_t *, std::uint32_t *, std::int32_t,
                                    std::int32_t);
using PrintedFn = std::int32_t(CALL *)(std::int32_t);

// Filled by BindAll from the loaded library. They go stale on unload and hold good again once the
// reload step has bound them afresh.
OpenFn Open;
OpenExFn OpenEx;
ReadFn Read;
WriteFn Write;
CloseFn Close;
MessageFn Message;
ReadBlockFn ReadBlock;
WriteBlockFn WriteBlock;
ResultFn Result;
CopyFn Copy;
VersionFn Version;
ListFn List;
PrintedFn Printed;

#ifdef _WIN32
HMODULE library;
void *Find(const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(library, name));
}
void *FindOrdinal(int n)
{
    // GetProcAddress takes an ordinal in place of a name when the pointer's value fits in its low
    // 16 bits, so n is widened to pointer size and passed as the pointer itself.
    return reinterpret_cast<void *>(
        GetProcAddress(library, reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(n))));
}
bool Load(const char *path)
{
    // A bare file name leaves the choice of directory to the system's DLL search order; --lib pins
    // the exact file.
    library = LoadLibraryA(path ? path : "uartmem.dll");
    return library != nullptr;
}
bool Unload()
{
    // FreeLibrary gives non-zero on success and dlclose gives zero, so the two versions of Unload
    // test opposite ways to return the same bool.
    return FreeLibrary(library) != 0;
}
void Pause(std::uint32_t ms)
{
    ::Sleep(ms);
}
#else
void Pause(std::uint32_t ms)
{
    // usleep counts in microseconds: 250 ms becomes 250000.
    usleep(ms * 1000);
}
void *library;
void *Find(const char *name)
{
    return dlsym(library, name);
}
bool Load(const char *path)
{
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // instead of a later call in the middle of a run.
    library = dlopen(path ? path : "libuartmem.so", RTLD_NOW);
    return library != nullptr;
}
bool Unload()
{
    return dlclose(library) == 0;
}
#endif

// F is deduced from the variable, so the cast takes the variable's own type. A missing export ends
// the process with 3, the same code as a failed load, so a pointer that has been through here is
// not null.
template <typename F> void Bind(F &fn, const char *name)
{
    fn = reinterpret_cast<F>(Find(name));
    if (fn == nullptr) {
        std::printf("host: %s not exported\n", name);
        std::exit(3);
    }
}

// Formats carry no newline of their own, as one is added here. Returning void lets other void
// functions write "return Say(...)" to report and leave in one statement.
void Say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout); // keep our lines in order with the library's
}

std::uint32_t Number(const char *text)
{
    // Base 0 reads the prefix: "0x10" is 16, "010" is 8 and "10" is 10. Text without digits gives
    // 0, not an error.
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0));
}

// A word for each i; 64 of them hold every byte value.
std::uint32_t Pattern(std::uint32_t i)
{
    // b is a multiple of 4 no greater than 0xFC, so b + 3 stays within a byte and nothing carries
    // into the next one. For i = 1 the word is 0x07060504, for i = 63 it is 0xFFFEFDFC, and i = 64
    // starts over at 0x03020100.
    const std::uint32_t b = (4 * i) & 0xFF;
    return b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24;
}

// Words that together hold every byte value, written then read back.
void RoundTrip(std::uint32_t words)
{
    // The writes are finished before the first read, so a write that spoils a neighbouring word is
    // caught when that word is read back.
    for (std::uint32_t i = 0; i < words; ++i) {
        if (Write(0x10000 + 4 * i, Pattern(i)) != 0)
            return Say("roundtrip write %" PRIu32 " failed", i);
    }
    for (std::uint32_t i = 0; i < words; ++i) {
        const std::uint32_t word = Pattern(i);
        // No pattern word is 0, so a read that reports success without storing anything still
        // fails the comparison.
        std::uint32_t got = 0;
        if (Read(0x10000 + 4 * i, &got) != 0 || got != word)
            return Say("roundtrip read %" PRIu32 " gave 0x%08" PRIx32 ", wrote 0x%08" PRIx32, i,
                       got, word);
    }
    Say("roundtrip %" PRIu32 " ok", words);
}

// A figure that stays put unless handles leak. Elsewhere, the open file
// descriptors. On Windows, the value a new handle gets: handles are handed
// out lowest free first, so a leaked one moves it (Wine's handle count is
// always 0, so the count can't serve).
long Handles()
{
#ifdef _WIN32
    // The probe is closed before its value is returned, so measuring doesn't itself use up a
    // handle. The number is for comparing with another call's, not for use as a handle.
    const HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(probe);
    return static_cast<long>(reinterpret_cast<std::intptr_t>(probe));
#else
    // The count takes in ".", ".." and the descriptor opendir itself holds, so three open files
    // give 6. That excess is the same on each call, so compare two results instead of reading one
    // alone. If the directory can't be opened the result is 0.
    long n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
#endif
}

// Opens and closes NAME n times; reports the first call that fails.
void Cycle(std::uint32_t n, const char *name)
{
    // The two calls signal success differently: Open by 0, Close by a non-zero value. Close is
    // reached just when Open succeeded, so a failed open isn't followed by a close.
    for (std::uint32_t i = 0; i < n; ++i)
        if (Open(nullptr, name) != 0 || Close() == 0)
            return Say("cycle %" PRIu32 " failed", i);
    Say("cycle %" PRIu32 " ok", n);
}

// n opens of a port that doesn't exist, their lines counted, not shown.
void FailOpens(std::uint32_t n)
{
    // The comparison adds 1 for a return of exactly -1; an open that succeeds or gives another
    // code leaves the count short of n.
    std::uint32_t failed = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        failed += Open(nullptr, "UARTMEMNONE") == -1;
    Say("fail %" PRIu32 " of %" PRIu32, failed, n);
}

void Ordinals()
{
#ifdef _WIN32
    // Position gives the ordinal: names[n - 1] belongs at ordinal n. The numbers main passes to
    // FindOrdinal and Pick (5, 8 and 10 to 14) follow this same table, so a change in order has to
    // be made in both.
    const char *names[] = {"CloseConnection",  "OpenConnection",     "ReadMemory",
                           "WriteMemory",      "GetLastMessage",     "ReadMemoryBlock",
                           "WriteMemoryBlock", "OpenConnectionEx",   "WriteMemoryBlockReadBack",
                           "GetLastResult",    "GetLastMessageCopy", "GetVersion",
                           "ReadMemoryList",   "SetMessagesPrinted"};
    // The null test is needed beside the comparison: if both lookups failed, two nulls would
    // compare equal and pass. The bound has to match the length of names.
    for (int n = 1; n <= 14; ++n)
        if (FindOrdinal(n) == nullptr || FindOrdinal(n) != Find(names[n - 1]))
            return Say("ordinal %d is not %s", n, names[n - 1]);
    Say("ordinals ok");
#else
    Say("ordinals: not on this platform");
#endif
}

// The last message with its newline shown, as \n.
void ShowMessage(const char *line)
{
    // Escaping the newline keeps the result on one output line, as the host prints one line per
    // call.
    std::string shown;
    for (const char *p = line; *p != '\0'; ++p)
        shown += *p == '\n' ? std::string("\\n") : std::string(1, *p);
    Say("message '%s'", shown.c_str());
}

// Has to run after each Load, as a reloaded library may sit at another address. It asks for the
// whole set, so one missing export stops the host even when no step would use it.
void BindAll()
{
    Bind(Open, "OpenConnection");
    Bind(OpenEx, "OpenConnectionEx");
    Bind(Read, "ReadMemory");
    Bind(Write, "WriteMemory");
    Bind(Close, "CloseConnection");
    Bind(Message, "GetLastMessage");
    Bind(ReadBlock, "ReadMemoryBlock");
    Bind(WriteBlock, "WriteMemoryBlock");
    Bind(Result, "GetLastResult");
    Bind(Copy, "GetLastMessageCopy");
    Bind(Version, "GetVersion");
    Bind(List, "ReadMemoryList");
    Bind(Printed, "SetMessagesPrinted");
}

// fn, or the export at ordinal when byOrdinal (only a DLL has ordinals).
template <typename F> F Pick(F fn, int ordinal, bool byOrdinal)
{
#ifdef _WIN32
    // The ordinal is looked up at the time of the call, so it follows a reload without being
    // bound. Elsewhere a by-ordinal step calls the export bound by name and differs just in the
    // step name it prints.
    return byOrdinal ? reinterpret_cast<F>(FindOrdinal(ordinal)) : fn;
#else
    (void)ordinal;
    (void)byOrdinal;
    return fn;
#endif
}

// The words at a comma-separated list of addresses, window in flight.
void ReadList(ListFn list, std::int32_t window, const char *text)
{
    // Room for 256 addresses; those after that are left out of the call.
    static std::uint32_t addresses[256], values[256];
    std::int32_t n = 0;
    // For "0x10,0x20", strtoul stops at the comma, p steps past it, and the second number ends at
    // the terminator, leaving n = 2. The cap on n also ends the loop when the text isn't a number
    // and p can't advance.
    for (const char *p = text; *p != '\0' && n < 256; ++n) {
        char *end = nullptr;
        addresses[n] = static_cast<std::uint32_t>(std::strtoul(p, &end, 0));
        // A marker: if it shows up in the output, the library probably stored nothing for that
        // address.
        values[n] = 0xDEADBEEF;
        p = *end == ',' ? end + 1 : end;
    }
    const std::int32_t got = list(addresses, values, n, window);
    std::string words;
    for (std::int32_t i = 0; i < n; ++i) {
        // A space, "0x", eight digits and the terminator take 12 bytes.
        char word[16];
        std::snprintf(word, sizeof word, " 0x%08" PRIx32, values[i]);
        words += word;
    }
    Say("list -> %" PRId32 "%s", got, words.c_str());
}

// The DLL's version resource, as Explorer shows it.
void VersionResource()
{
#ifdef _WIN32
    char path[MAX_PATH];
    // Asks for the path of the module in use, so the resource comes from the file that was loaded
    // even when no --lib was given.
    if (GetModuleFileNameA(library, path, sizeof path) == 0)
        return Say("resource: no module path");
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &unused);
    // A resource larger than this buffer is reported as none, as is a file without one.
    static char data[16384];
    if (size == 0 || size > sizeof data || !GetFileVersionInfoA(path, 0, size, data))
        return Say("resource: none");
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // The path "\" selects the fixed block. Each DWORD packs two 16-bit parts, high one first:
    // 0x00010002 in the MS field prints as 1.2.
    if (VerQueryValueA(data, "\\", reinterpret_cast<void **>(&fixed), &length) && fixed)
        Say("resource fixed %lu.%lu.%lu.%lu", HIWORD(fixed->dwFileVersionMS),
            LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
            LOWORD(fixed->dwFileVersionLS));
    for (const char *name : {"FileVersion", "ProductVersion", "FileDescription", "CompanyName",
                             "LegalCopyright", "ProductName"}) {
        // The hex digits select one string table by language and code page; strings stored under
        // another table are reported missing.
        const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
        char *value = nullptr;
        // The value returned points into data, so there is nothing to free.
        if (VerQueryValueA(data, key.c_str(), reinterpret_cast<void **>(&value), &length) && value)
            Say("resource %s '%s'", name, value);
        else
            Say("resource %s missing", name);
    }
#else
    Say("resource: not on this platform");
#endif
}

// n words of the pattern written as one block and read back as one, with
// window requests in flight.
void Blocks(std::uint32_t n, std::int32_t window)
{
    static std::uint32_t wrote[4096], got[4096];
    if (n > 4096)
        return Say("blocks: at most 4096 words");
    for (std::uint32_t i = 0; i < n; ++i) {
        // Mixing in the window makes runs with different windows write different words, so data
        // left by an earlier run doesn't pass for this one's: word 0 is 0x03020108 for window 8
        // and 0x03020104 for window 4. Clearing got does the same for the static buffer.
        wrote[i] = Pattern(i) ^ static_cast<std::uint32_t>(window);
        got[i] = 0;
    }
    const std::int32_t count = static_cast<std::int32_t>(n);
    // The read goes ahead whatever the write returned, and both results are printed, so one line
    // shows which side fell short.
    const std::int32_t written = WriteBlock(0x40000, wrote, count);
    const std::int32_t read = ReadBlock(0x40000, got, count, window);
    std::uint32_t right = 0;
    // Counts matching words from the start and stops at the first difference, so right equals n
    // just when the whole block came back, and otherwise is the index of the first wrong word.
    while (right < n && got[right] == wrote[right])
        ++right;
    Say("blocks %" PRIu32 " window %" PRId32 ": wrote %" PRId32 ", read %" PRId32
        ", right %" PRIu32,
        n, window, written, read, right);
}

} // namespace

// Exit codes: 0 when the steps have run, 2 for a step that isn't understood, 3 when the library
// can't be loaded or lacks an export. A library call that fails doesn't change the exit code; its
// result is in the printed line, which is what a test should check.
int main(int argc, char **argv)
{
    int at = 1;
    const char *path = nullptr;
    // Needs a path after it; a lone --lib is taken as a step and refused as a bad one.
    if (argc > 2 && std::strcmp(argv[1], "--lib") == 0) {
        path = argv[2];
        at = 3;
    }
    if (!Load(path)) {
        std::printf("host: cannot load the library\n");
        return 3;
    }
    BindAll();

    auto last = std::chrono::steady_clock::now(); // for the clock step
    for (; at < argc; ++at) {
        const std::string step = argv[at];
        // A step short of operands fails its condition and falls to the last branch, so "read" at
        // the end of the line is reported as a bad step.
        const bool more = at + 1 < argc, two = at + 2 < argc;
        if (step == "open" && more) {
            // Each operand is taken with ++at, leaving at on the last one, and the loop's own ++at
            // moves on to the next step.
            const char *name = argv[++at];
            Say("open %s -> %" PRId32, name, Open(nullptr, name));
        } else if ((step == "open-at" || step == "open-at-by-ordinal") && two) {
            const char *name = argv[++at];
            const auto baud = static_cast<std::int32_t>(std::strtol(argv[++at], nullptr, 10));
#ifdef _WIN32
            const OpenExFn open =
                step == "open-at" ? OpenEx : reinterpret_cast<OpenExFn>(FindOrdinal(8));
#else
            const OpenExFn open = OpenEx; // only a DLL has ordinals
#endif
            Say("%s %s %" PRId32 " -> %" PRId32, step.c_str(), name, baud,
                open(nullptr, name, baud));
        } else if (step == "open-null") {
            Say("open-null -> %" PRId32, Open(nullptr, nullptr));
        } else if (step == "read" && more) {
            const std::uint32_t address = Number(argv[++at]);
            std::uint32_t value = 0xDEADBEEF;
            // Called in its own statement because the order in which arguments are evaluated is
            // unspecified: inside Say, value could be fetched before Read had filled it.
            const std::int32_t rc = Read(address, &value);
            Say("read 0x%08" PRIx32 " -> %" PRId32 " 0x%08" PRIx32, address, rc, value);
        } else if (step == "read-null" && more) {
            const std::uint32_t address = Number(argv[++at]);
            Say("read-null 0x%08" PRIx32 " -> %" PRId32, address, Read(address, nullptr));
        } else if (step == "write" && two) {
            // Address and value are taken in separate statements for the same reason: two ++at in
            // one argument list could swap them.
            const std::uint32_t address = Number(argv[++at]);
            const std::uint32_t value = Number(argv[++at]);
            Say("write 0x%08" PRIx32 " -> %" PRId32, address, Write(address, value));
        } else if (step == "close") {
            Say("close -> %" PRId32, Close());
        } else if (step == "message") {
            ShowMessage(Message());
        } else if (step == "message-by-ordinal") {
#ifdef _WIN32
            ShowMessage(reinterpret_cast<MessageFn>(FindOrdinal(5))());
#else
            ShowMessage(Message());       // only a DLL has ordinals
#endif
        } else if (step == "result" || step == "result-by-ordinal") {
            // Starts at -1 so that a call which leaves it untouched can be told from one that
            // stores 0.
            std::int32_t osError = -1;
            const std::int32_t result = Pick(Result, 10, step != "result")(&osError);
            Say("%s %" PRId32 " %" PRId32, step.c_str(), result, osError);
        } else if ((step == "copy" || step == "copy-by-ordinal") && more) {
            const auto size = static_cast<std::int32_t>(std::strtol(argv[++at], nullptr, 10));
            char buffer[2048];
            // The filler shows how far the copy reached: a '#' after the text means that no
            // terminator was written there. The zero in the last byte stops the printing loop even
            // if the call writes nothing.
            std::memset(buffer, '#', sizeof buffer);
            buffer[sizeof buffer - 1] = '\0';
            const std::int32_t length =
                Pick(Copy, 11, step != "copy")(size > 0 ? buffer : nullptr, size);
            std::string shown;
            // With a size of 0 or less the library was given a null buffer, so the filler is not
            // printed and the text shows as empty.
            for (const char *p = buffer; size > 0 && *p != '\0'; ++p)
                shown += *p == '\n' ? std::string("\\n") : std::string(1, *p);
            Say("%s %" PRId32 " -> %" PRId32 " '%s'", step.c_str(), size, length, shown.c_str());
        } else if (step == "version" || step == "version-by-ordinal") {
            Say("%s %s", step.c_str(), Pick(Version, 12, step != "version")());
        } else if ((step == "list" || step == "list-by-ordinal") && two) {
            const auto window = static_cast<std::int32_t>(std::strtol(argv[++at], nullptr, 10));
            ReadList(Pick(List, 13, step != "list"), window, argv[++at]);
        } else if ((step == "printed" || step == "printed-by-ordinal") && more) {
            const auto on = static_cast<std::int32_t>(std::strtol(argv[++at], nullptr, 10));
            Say("%s %" PRId32 " -> %" PRId32, step.c_str(), on,
                Pick(Printed, 14, step != "printed")(on));
        } else if (step == "version-resource") {
            VersionResource();
        } else if (step == "blocks" && two) {
            const std::uint32_t n = Number(argv[++at]);
            Blocks(n, static_cast<std::int32_t>(Number(argv[++at])));
        } else if (step == "unload") {
            // After this the bound pointers lead into a library that may be gone, so until a
            // reload, use just steps that don't need it, such as sleep, clock or handles.
            Say("unload -> %d", Unload() ? 0 : -1);
        } else if (step == "reload") {
            // Loads from the same path as at the start. Without an unload first, the system just
            // adds a reference to the library already in memory, and its state carries over.
            if (!Load(path))
                return 3;
            BindAll();
            Say("reload -> 0");
        } else if (step == "clock") {
            // The milliseconds since the last clock step (or the start).
            const auto now = std::chrono::steady_clock::now();
            Say("clock %lld",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()));
            // Uses the time taken before printing, so the cost of the print falls into the next
            // interval and successive figures leave no gap.
            last = now;
        } else if (step == "sleep" && more) {
            Pause(Number(argv[++at]));
        } else if (step == "roundtrip" && more) {
            RoundTrip(Number(argv[++at]));
        } else if (step == "ordinals") {
            Ordinals();
        } else if (step == "handles") {
            Say("handles %ld", Handles());
        } else if (step == "cycle" && two) {
            const std::uint32_t n = Number(argv[++at]);
            Cycle(n, argv[++at]);
        } else if (step == "fail" && more) {
            FailOpens(Number(argv[++at]));
        } else {
            // The steps before this one have already run and printed, as the command line isn't
            // checked ahead of time.
            std::printf("host: bad step '%s'\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
