#include "images.h"

#include "numbers.h"

#include "arguments.h"
#include "exchanges.h"
#include "json.h"
#include "output.h"
#include "places.h"
#include "progress.h"
#include "ranges.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Image files are read whole before anything is sent: a firmware file of a
// few MiB at most, and days of line at this cap.
constexpr std::size_t MOST_IMAGE_BYTES = std::size_t{64} << 20;

// Words in a row that the image touches, with the mask of the bytes it
// gives in each (whole words but at a segment's ends).
struct Span {
    std::uint32_t address = 0;
    std::vector<std::uint32_t> words, masks;
    std::uint64_t bytes = 0;
};

unsigned BytesIn(std::uint32_t mask)
{
    unsigned n = 0;
    for (int b = 0; b < 4; ++b)
        n += (mask >> (8 * b) & 0xFF) != 0;
    return n;
}

std::vector<Span> Spans(const image::Image &im)
{
    std::vector<Span> spans;
    for (const image::WordRun &run : image::WordRuns(im)) {
        if (spans.empty() ||
            spans.back().address + 4 * std::uint64_t{spans.back().words.size()} != run.address)
            spans.push_back({run.address, {}, {}, 0});
        Span &s = spans.back();
        s.words.insert(s.words.end(), run.words.begin(), run.words.end());
        s.masks.insert(s.masks.end(), run.words.size(), run.mask);
        s.bytes += BytesIn(run.mask) * std::uint64_t{run.words.size()};
    }
    return spans;
}

std::uint32_t BarTotal(const image::Image &im)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(image::SizeOf(im), 0xFFFFFFFFu));
}

} // namespace

bool OpenInput(const Session &s, const std::string &file, const std::string &format,
               const std::string &address, Input &in)
{
    const std::uint32_t at = address.empty() ? 0 : Locate(s, address, "ADDR", false).address;
    if (!in.file.Open(file))
        return false;
    image::Format f = image::Format::Bin;
    if (!format.empty()) {
        f = *image::FormatNamed(format); // checked by the option
    } else {
        const auto &head = in.file.Head(512);
        f = image::Detect(head.data(), head.size());
    }
    if (f == image::Format::Bin) {
        if (address.empty())
            throw UsageError{in.file.Name() + " is a raw binary (not ELF, Intel HEX or S-records): "
                                              "give ADDR, where it goes"};
        in.raw = true;
        in.address = at;
        WarnUnaligned(at, "ADDR");
        return in.file.From(at);
    }
    std::vector<unsigned char> bytes;
    if (!in.file.ReadAll(bytes, MOST_IMAGE_BYTES))
        return false;
    image::Parsed parsed = image::Read(f, bytes.data(), bytes.size());
    if (parsed.problem) {
        const auto &p = *parsed.problem;
        throw InputError{in.file.Name() + ": " + (p.where.empty() ? "" : p.where + ": ") + p.what};
    }
    if (parsed.image.segments.empty())
        throw InputError{in.file.Name() + ": it holds no data"};
    in.raw = false;
    in.image = std::move(parsed.image);
    if (!address.empty()) {
        auto moved = image::Moved(in.image, at);
        if (!moved)
            throw InputError{in.file.Name() + ": moved to " + address +
                             ", it runs past 0xFFFFFFFF"};
        in.image = std::move(*moved);
    }
    return true;
}

int LoadImage(const Session &s, const Input &in)
{
    std::vector<Span> spans = Spans(in.image);
    Connection c(s);
    if (!c.Open())
        return 1;
    Progress bar(BarTotal(in.image), s.progress, 4 * WriteRate(s), "bytes");
    std::uint64_t done = 0;
    for (Span &span : spans) {
        // The target's bytes of a word the image gives in part stay as they are.
        for (std::size_t i = 0; i < span.words.size(); ++i) {
            if (span.masks[i] == 0xFFFFFFFFu)
                continue;
            std::uint32_t base = 0;
            const auto at = static_cast<std::uint32_t>(span.address + 4 * i);
            if (!Read(at, base))
                return 1;
            span.words[i] = (base & ~span.masks[i]) | (span.words[i] & span.masks[i]);
        }
        std::size_t next = 0;
        const bool written = WriteRange(
            s, span.address, static_cast<std::uint32_t>(span.words.size()),
            [&](std::uint32_t *values, std::uint32_t n) {
                // What went before has landed: the range asks for more only then.
                bar.Update(static_cast<std::uint32_t>(
                    done + std::min<std::uint64_t>(4 * std::uint64_t{next}, span.bytes)));
                std::copy_n(span.words.begin() + static_cast<std::ptrdiff_t>(next), n, values);
                next += n;
                return true;
            },
            {false, "load"});
        if (!written)
            return 1;
        done += span.bytes;
        bar.Update(static_cast<std::uint32_t>(done));
    }
    return 0;
}

void Differences::Add(std::uint32_t address, std::uint32_t expected, std::uint32_t actual)
{
    // The first few say where; a document of every one would be as long as memory.
    constexpr std::size_t SHOWN = 8, LISTED = 1000;
    ++count_;
    if (!json_ && count_ <= SHOWN)
        std::fprintf(Results(), "0x%08x: file 0x%08x, target 0x%08x\n",
                     static_cast<unsigned>(address), static_cast<unsigned>(expected),
                     static_cast<unsigned>(actual));
    if (json_ && count_ <= LISTED)
        listed_.push_back({{"address", address}, {"expected", expected}, {"actual", actual}});
}

void Differences::End(std::size_t words, const std::string &matched, const std::string *error)
{
    if (json_) {
        json::Value document = json::Value::object();
        document["matched"] = count_ == 0 && error == nullptr;
        document["differences"] = listed_;
        document["differing"] = count_;
        if (error != nullptr)
            json::AddError(document, json::Error(*error));
        json::Print(document);
        return;
    }
    if (error != nullptr)
        return;
    if (count_ > 0)
        std::fprintf(Results(), "%zu of %zu words differ\n", count_, words);
    else
        std::fprintf(Results(), "%s\n", matched.c_str());
}

int VerifyImage(const Session &s, const Input &in, bool &compared, Differences &found)
{
    compared = false;
    const std::vector<Span> spans = Spans(in.image);
    Connection c(s, false);
    if (!c.Open())
        return 1;
    Progress bar(BarTotal(in.image), s.progress, 4 * ReadRate(s), "bytes");
    std::size_t words = 0;
    std::uint64_t done = 0;
    for (const Span &span : spans) {
        const bool read = ReadRange(
            s, span.address, static_cast<std::uint32_t>(span.words.size()),
            [&](std::uint32_t at, const std::uint32_t *got, std::uint32_t n) {
                const std::size_t first = (at - span.address) / 4;
                for (std::uint32_t i = 0; i < n; ++i) {
                    const std::uint32_t mask = span.masks[first + i];
                    // Bytes the image doesn't give are the target's business.
                    const std::uint32_t want = (got[i] & ~mask) | (span.words[first + i] & mask);
                    if (want != got[i])
                        found.Add(at + 4 * i, want, got[i]);
                }
                bar.Update(static_cast<std::uint32_t>(
                    done + std::min<std::uint64_t>(4 * std::uint64_t{first + n}, span.bytes)));
                return true;
            },
            {false, "verify"});
        if (!read) {
            const std::string why = FailureText();
            found.End(words, "", &why);
            return 1;
        }
        words += span.words.size();
        done += span.bytes;
    }
    compared = true;
    const auto bytes = std::to_string(image::SizeOf(in.image));
    const std::string lowest = tools::Hex(image::Lowest(in.image));
    found.End(words,
              in.image.segments.size() == 1
                  ? bytes + " bytes at " + lowest + " match " + in.file.Name()
                  : bytes + " bytes in " + std::to_string(in.image.segments.size()) +
                        " segments from " + lowest + " on match " + in.file.Name(),
              nullptr);
    return found.Count() == 0 ? 0 : 1;
}

void AddFormatOption(CLI::App &command, std::string &format)
{
    command
        .add_option("--format", format,
                    "what FILE is: bin, elf, ihex or srec (default: told by its content; "
                    "anything but ELF, Intel HEX or S-records is a raw binary)")
        ->check(CLI::IsMember({"bin", "elf", "ihex", "srec"}));
}

image::Format DumpFormat(const std::string &file, const std::string &format)
{
    if (!format.empty()) {
        const image::Format f = *image::FormatNamed(format);
        if (f == image::Format::Elf)
            throw UsageError{"dump writes bin, ihex or srec, not elf"};
        return f;
    }
    const std::size_t dot = file.rfind('.');
    const std::size_t slash = file.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return image::Format::Bin;
    std::string ext = file.substr(dot + 1);
    for (char &ch : ext)
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    if (ext == "hex" || ext == "ihex" || ext == "ihx")
        return image::Format::Ihex;
    if (ext == "srec" || ext == "s19" || ext == "s28" || ext == "s37" || ext == "mot")
        return image::Format::Srec;
    return image::Format::Bin;
}
