// uartmem dump ADDR LENGTH FILE: memory saved as little-endian words, or as
// Intel HEX or S-records.
#include "arguments.h"
#include "commands.h"
#include "places.h"
#include "exchanges.h"
#include "images.h"
#include "interrupt.h"
#include "output_file.h"
#include "progress.h"
#include "ranges.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <vector>

namespace {

struct Arguments {
    std::string address, length, file, format;
};

// The words as the bytes they hold in memory.
std::vector<unsigned char> BytesOf(const std::uint32_t *v, std::uint32_t n)
{
    std::vector<unsigned char> b(4 * std::size_t{n});
    for (std::uint32_t k = 0; k < n; ++k)
        for (int i = 0; i < 4; ++i)
            b[4 * k + i] = static_cast<unsigned char>(v[k] >> (8 * i));
    return b;
}

// An S-record file's header names the file, as objcopy's do.
std::string HeaderFor(const std::string &file)
{
    const std::size_t slash = file.find_last_of("/\\");
    return file == "-" ? "uartmem" : file.substr(slash == std::string::npos ? 0 : slash + 1);
}

int Run(const Session &s, const Arguments &a)
{
    const std::uint32_t from = Locate(s, a.address, "ADDR").address;
    const std::uint32_t bytes = Length(a.length, "LENGTH");
    if (bytes % 4 != 0)
        throw UsageError{"LENGTH must be a multiple of 4"};
    CheckRange(from, bytes / 4);
    const image::Format format = DumpFormat(a.file, a.format);
    image::Writer text;
    text.format = format;
    text.header = HeaderFor(a.file);
    // Opened first, so a path that can't be written costs no time on the line.
    OutputFile out;
    if (!out.Open(a.file))
        return 1;
    CatchInterrupt(); // stopped, it leaves no file behind either
    const Summary summary(!s.quiet);
    bool done = false;
    {
        Connection c(s);
        done =
            c.Open() && ReadRange(s, from, bytes / 4,
                                  [&](std::uint32_t at, const std::uint32_t *v, std::uint32_t n) {
                                      const std::vector<unsigned char> b = BytesOf(v, n);
                                      if (format == image::Format::Bin)
                                          return out.Write(b.data(), b.size());
                                      const std::string lines =
                                          image::WriteSome(text, at, b.data(), b.size());
                                      return out.Write(lines.data(), lines.size());
                                  },
                                  {true, "dump"});
    }
    if (done && format != image::Format::Bin) {
        const std::string end = image::WriteEnd(text);
        done = out.Write(end.data(), end.size());
    }
    if (!done || !out.Commit())
        return 1;
    summary.Done(bytes);
    return 0;
}

Action Declare(CLI::App &c)
{
    auto a = std::make_shared<Arguments>();
    c.add_option("ADDR", a->address, "the first address, a word's, or a variable of the ELF file")
        ->required();
    c.add_option("LENGTH", a->length, "a multiple of 4; k and M for KiB and MiB")->required();
    c.add_option("FILE", a->file,
                 "where to save: .hex for Intel HEX, .srec, .s19 or .mot for S-records, "
                 "else raw bytes; - for standard output")
        ->required();
    c.add_option("--format", a->format,
                 "bin, ihex or srec, whatever FILE's name (default: by its name)")
        ->check(CLI::IsMember({"bin", "ihex", "srec", "elf"}));
    return [a](const Session &s) { return Run(s, *a); };
}

} // namespace

extern const Command DumpCommand{
    "dump", "save LENGTH bytes from ADDR on to FILE (- for standard output)", Needs::PORT, Declare};
