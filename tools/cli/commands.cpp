#include "commands.h"

#include "exchanges.h"
#include "files.h"
#include "interrupt.h"
#include "output.h"
#include "progress.h"
#include "uartmem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

bool FileError(const char *what, const std::string &file, int error)
{
    std::fprintf(stderr, "uartmem: cannot %s %s: %s\n", what, file.c_str(), std::strerror(error));
    return false;
}

std::uint32_t WordOf(const Bytes &b, std::size_t at, std::uint32_t base = 0)
{
    std::uint32_t w = base;
    for (std::size_t i = 0; i < 4 && at + i < b.size(); ++i) {
        w &= ~(0xFFu << (8 * i));
        w |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    }
    return w;
}

// The whole file; a directory or a read that fails is named with its reason.
bool ReadFile(const std::string &file, Bytes &bytes)
{
    std::vector<char> text;
    if (const int error = tools::ReadWholeFile(file, text))
        return FileError("read", file, error);
    bytes.assign(text.begin(), text.end());
    return true;
}

// The file's words, read back into `got` (its tail word in full).
bool ReadBack(const Session &s, std::uint32_t address, std::size_t words,
              std::vector<std::uint32_t> &got)
{
    Progress bar(static_cast<std::uint32_t>(words), s.progress, ReadRate(s));
    got.resize(words);
    for (std::size_t i = 0; i < words; i += CHUNK) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(CHUNK, words - i));
        if (ReadBlock(s, address + static_cast<std::uint32_t>(4 * i), &got[i], n) < n)
            return false;
        bar.Update(static_cast<std::uint32_t>(i + n));
    }
    return true;
}

std::size_t WordsIn(std::size_t bytes)
{
    return (bytes + 3) / 4;
}

// A file to put at address: it must be readable, and its words must stay
// inside the 32-bit address space.
bool ReadImage(const std::string &file, std::uint32_t address, Bytes &bytes)
{
    if (!ReadFile(file, bytes))
        return false;
    if (bytes.empty() || address + 4 * (WordsIn(bytes.size()) - 1) <= 0xFFFFFFFFull)
        return true;
    std::fprintf(stderr, "uartmem: %s runs past address 0xFFFFFFFF\n", file.c_str());
    return false;
}

// The file, read and checked, with the port open for the command's body.
template <typename Body>
int WithImage(const Session &s, const std::string &file, std::uint32_t address, Body body)
{
    Bytes bytes;
    if (!ReadImage(file, address, bytes))
        return 1;
    Connection c(s);
    if (!c.Open())
        return 1;
    return body(bytes);
}

// Writes are not acknowledged and lines buffer them (a pseudo-terminal or a
// network hop holds seconds' worth), so the library reads back the last word
// of every group of writes as it goes: the backlog stays short, a target
// that drops writes shows, and the tool returns only once the whole file has
// landed. With a window, the writes go on while those reads are in flight.
int WriteImage(const Session &s, const Bytes &bytes, std::uint32_t address)
{
    const std::size_t words = WordsIn(bytes.size());
    std::vector<std::uint32_t> values(words);
    for (std::size_t i = 0; i < words; ++i)
        values[i] = WordOf(bytes, 4 * i);
    // A file that ends inside a word keeps the target's bytes past its end.
    if (bytes.size() % 4 != 0) {
        const std::uint32_t lastAt = address + static_cast<std::uint32_t>(4 * (words - 1));
        std::uint32_t base = 0;
        if (!Read(lastAt, base))
            return 1;
        values.back() = WordOf(bytes, 4 * (words - 1), base);
    }
    // Each call ends with its last read-back's reply, so a call holds some
    // two seconds of line, for the bar to move.
    constexpr std::size_t GROUP = UARTMEM_GROUP_WORDS, MOST_GROUPS = 64;
    const std::size_t groups =
        std::min(MOST_GROUPS, std::max({static_cast<std::size_t>(WriteRate(s) * 2) / GROUP,
                                        4 * static_cast<std::size_t>(s.window), std::size_t{1}}));
    std::uint32_t backs[MOST_GROUPS];
    Progress bar(static_cast<std::uint32_t>(words), s.progress, WriteRate(s));
    for (std::size_t i = 0; i < words; i += groups * GROUP) {
        const std::size_t n = std::min(groups * GROUP, words - i);
        const std::uint32_t at = address + static_cast<std::uint32_t>(4 * i);
        const std::int32_t got = WriteMemoryBlockReadBack(at, &values[i], static_cast<std::int32_t>(n),
                                                          backs, std::min<std::int32_t>(s.window, 64));
        const std::size_t done = got < 0 ? 0 : static_cast<std::size_t>(got);
        for (std::size_t g = 0; g * GROUP < done; ++g) {
            const std::size_t last = std::min(g * GROUP + GROUP, n) - 1;
            if (!SameAsWritten(at + static_cast<std::uint32_t>(4 * last), backs[g], values[i + last]))
                return 1;
        }
        if (done < n) {
            std::fprintf(stderr, "uartmem: write at 0x%08x failed\n",
                         static_cast<unsigned>(at + 4 * done));
            return 1;
        }
        bar.Update(static_cast<std::uint32_t>(i + n));
    }
    return 0;
}

int CompareImage(const Session &s, const std::string &file, const Bytes &bytes,
                 std::uint32_t address)
{
    std::vector<std::uint32_t> got;
    if (!ReadBack(s, address, WordsIn(bytes.size()), got))
        return 1;
    constexpr std::size_t SHOWN = 8;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::uint32_t expected = WordOf(bytes, 4 * i, got[i]);
        if (expected == got[i])
            continue;
        if (++differing <= SHOWN)
            std::fprintf(Results(), "0x%08x: file 0x%08x, target 0x%08x\n",
                        static_cast<unsigned>(address + 4 * i), static_cast<unsigned>(expected),
                        static_cast<unsigned>(got[i]));
    }
    if (differing > 0) {
        std::fprintf(Results(), "%zu of %zu words differ\n", differing, got.size());
        return 1;
    }
    std::fprintf(Results(), "%zu bytes at 0x%08x match %s\n", bytes.size(), static_cast<unsigned>(address),
                file.c_str());
    return 0;
}

// words from address on into out, a block at a time as they arrive.
bool DumpInto(const Session &s, std::uint32_t address, std::uint32_t words, std::FILE *out,
              const std::string &file)
{
    Progress bar(words, s.progress, ReadRate(s));
    std::uint32_t values[CHUNK];
    unsigned char bytes[4 * CHUNK];
    for (std::uint32_t i = 0; i < words; i += CHUNK) {
        const std::uint32_t n = std::min(CHUNK, words - i);
        if (ReadBlock(s, address + 4 * i, values, n) < n)
            return false;
        for (std::uint32_t k = 0; k < n; ++k)
            for (int b = 0; b < 4; ++b)
                bytes[4 * k + b] = static_cast<unsigned char>(values[k] >> (8 * b));
        if (std::fwrite(bytes, 4, n, out) != n)
            return FileError("write", file, errno);
        bar.Update(i + n);
        if (Interrupted() && i + n < words) {
            std::fprintf(stderr, "uartmem: dump stopped at 0x%08x\n",
                         static_cast<unsigned>(address + 4 * (i + n)));
            return false;
        }
    }
    return true;
}

// Moves from over to, replacing what is there.
bool Replace(const std::string &from, const std::string &to)
{
#ifdef _WIN32
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return false;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

} // namespace

int ReadWords(const Session &s, std::uint32_t address, std::uint32_t count)
{
    Connection c(s);
    if (!c.Open())
        return 1;
    std::uint32_t values[CHUNK];
    for (std::uint32_t i = 0; i < count; i += CHUNK) {
        const std::uint32_t n = std::min(CHUNK, count - i);
        const std::uint32_t got = ReadBlock(s, address + 4 * i, values, n);
        for (std::uint32_t k = 0; k < got; ++k)
            std::fprintf(Results(), "0x%08x: 0x%08x\n",
                         static_cast<unsigned>(address + 4 * (i + k)),
                         static_cast<unsigned>(values[k]));
        if (got < n)
            return 1;
    }
    return 0;
}

int WriteWords(const Session &s, std::uint32_t address, const std::vector<std::uint32_t> &values,
               bool verify)
{
    Connection c(s);
    if (!c.Open())
        return 1;
    const auto n = static_cast<std::uint32_t>(values.size());
    if (!WriteBlock(address, values.data(), n))
        return 1;
    if (!verify)
        return 0;
    // Writes are not acknowledged: only reading back shows that they landed.
    std::vector<std::uint32_t> back(values.size());
    for (std::uint32_t i = 0; i < n; i += CHUNK) {
        const std::uint32_t k = std::min(CHUNK, n - i);
        if (ReadBlock(s, address + 4 * i, &back[i], k) < k)
            return 1;
    }
    int rc = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        if (!SameAsWritten(address + 4 * i, back[i], values[i]))
            rc = 1;
    return rc;
}

int Dump(const Session &s, std::uint32_t address, std::uint32_t length, const std::string &file)
{
    // Written beside the target and renamed into place, so a failed dump
    // never leaves a partial file under the name asked for. Opened first, so
    // a path that can't be written costs no time on the line.
    const std::string partial = file + ".part";
    std::FILE *out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr) {
        FileError("write", file, errno);
        return 1;
    }
    bool done = false;
    CatchInterrupt(); // stopped, it removes its part file too
    {
        Connection c(s);
        done = c.Open() && DumpInto(s, address, length / 4, out, file);
    }
    if (std::fclose(out) != 0 && done)
        done = FileError("write", file, errno);
    if (done && !Replace(partial, file))
        done = FileError("write", file, errno);
    if (!done)
        std::remove(partial.c_str());
    return done ? 0 : 1;
}

int Load(const Session &s, const std::string &file, std::uint32_t address)
{
    return WithImage(s, file, address,
                     [&](const Bytes &bytes) { return WriteImage(s, bytes, address); });
}

int Verify(const Session &s, const std::string &file, std::uint32_t address)
{
    return WithImage(s, file, address,
                     [&](const Bytes &bytes) { return CompareImage(s, file, bytes, address); });
}
