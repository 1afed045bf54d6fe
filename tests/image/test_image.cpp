// The image readers and writers against files the GNU toolchain made in the
// build (UARTMEM_IMAGE_FILES), and against snippets of bad files.
#include "image/elf.h"
#include "image/image.h"
#include "image/symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using image::Bytes;
using image::Format;
using image::Image;

Bytes FileBytes(const std::string &name)
{
    std::ifstream in(std::string(UARTMEM_IMAGE_FILES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

image::Parsed ReadFile(const std::string &name)
{
    const Bytes bytes = FileBytes(name);
    return image::Read(image::Detect(bytes.data(), bytes.size()), bytes.data(), bytes.size());
}

image::Parsed ReadText(Format format, const std::string &text)
{
    return image::Read(format, reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
}

std::uint32_t WordAt(const Image &im, std::uint32_t address)
{
    for (const auto &s : im.segments)
        if (address >= s.address && address + 4 <= s.address + s.bytes.size()) {
            std::uint32_t w;
            std::memcpy(&w, &s.bytes[address - s.address], 4);
            return w;
        }
    ADD_FAILURE() << "no word at " << std::hex << address;
    return 0;
}

// The ARM image as its linker script lays it out: vectors and code from
// 0x08000000 with the data's initial values right after them (0x21 bytes,
// ending inside a word), the calibration block alone at 0x0800F000, and
// nothing at all in RAM.
TEST(ImageElf, LoadsSegmentsAtTheirLoadAddresses)
{
    const auto parsed = ReadFile("firmware.elf");
    ASSERT_FALSE(parsed.problem) << parsed.problem->where << ": " << parsed.problem->what;
    const auto &segments = parsed.image.segments;
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].address, 0x08000000u);
    EXPECT_EQ(segments[0].bytes.size() % 4, 1u);
    EXPECT_EQ(segments[1].address, 0x0800F000u);
    EXPECT_EQ(segments[1].bytes.size(), 8u);
    EXPECT_EQ(WordAt(parsed.image, 0x0800F000), 0xC0FFEE00u);
    // counter's initial value, stored where the startup code copies from
    const std::uint32_t dataAt =
        0x08000000 + static_cast<std::uint32_t>(segments[0].bytes.size()) - 0x21;
    EXPECT_EQ(WordAt(parsed.image, dataAt), 0x00001234u);
    EXPECT_EQ(WordAt(parsed.image, dataAt + 4), 0x11111111u);

    // objcopy's raw bytes fill the gap with zeros; ours, laid out the same
    // way, are the same bytes.
    const Bytes raw = FileBytes("firmware.bin");
    Bytes laid(raw.size());
    for (const auto &s : segments) {
        ASSERT_LE(s.address - 0x08000000 + s.bytes.size(), laid.size());
        std::copy(s.bytes.begin(), s.bytes.end(), laid.begin() + (s.address - 0x08000000));
    }
    EXPECT_EQ(laid, raw);
}

// objcopy's HEX and S-record files of that ELF, at three bases between
// them using every record type, read to the ELF's own image.
TEST(ImageText, ReadsWhatObjcopyWrites)
{
    const auto elf = ReadFile("firmware.elf");
    ASSERT_FALSE(elf.problem);
    const struct {
        const char *file;
        Format format;
        std::uint32_t base;
    } cases[] = {
        {"firmware.hex", Format::Ihex, 0x08000000},  // 04 and 05
        {"mid.hex", Format::Ihex, 0x00010000},       // 02 and 03
        {"low.hex", Format::Ihex, 0x00000000},       // no base record at all
        {"firmware.srec", Format::Srec, 0x08000000}, // S3 and S7
        {"mid.srec", Format::Srec, 0x00010000},      // S2 and S8
        {"low.srec", Format::Srec, 0x00000000},      // S1 and S9
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = FileBytes(c.file);
        EXPECT_EQ(image::Detect(bytes.data(), bytes.size()), c.format);
        const auto parsed = image::Read(c.format, bytes.data(), bytes.size());
        ASSERT_FALSE(parsed.problem) << parsed.problem->where << ": " << parsed.problem->what;
        EXPECT_EQ(parsed.image.segments, image::Moved(elf.image, c.base)->segments);
    }
}

// x86-64 gcc's own program: a 64-bit ELF whose HEX file (by the host's
// objcopy, from its sections) holds only bytes the ELF reader also gives.
TEST(ImageElf, ReadsA64BitFile)
{
    const auto elf = ReadFile("host64.elf");
    ASSERT_FALSE(elf.problem) << elf.problem->where << ": " << elf.problem->what;
    ASSERT_FALSE(elf.image.segments.empty());
    const auto hex = ReadFile("host64.hex");
    ASSERT_FALSE(hex.problem) << hex.problem->where << ": " << hex.problem->what;
    ASSERT_FALSE(hex.image.segments.empty());
    for (const auto &s : hex.image.segments)
        for (std::size_t i = 0; i < s.bytes.size(); ++i) {
            const std::uint32_t at = s.address + static_cast<std::uint32_t>(i);
            const auto in = std::find_if(
                elf.image.segments.begin(), elf.image.segments.end(), [&](const image::Segment &e) {
                    return at >= e.address && at - e.address < e.bytes.size();
                });
            ASSERT_NE(in, elf.image.segments.end()) << std::hex << at;
            ASSERT_EQ(in->bytes[at - in->address], s.bytes[i]) << std::hex << at;
        }
    const Bytes bytes = FileBytes("host64.elf");
    const auto symbols = image::ReadElfSymbols(bytes.data(), bytes.size());
    ASSERT_FALSE(symbols.problem);
    const auto main = std::find_if(symbols.symbols.begin(), symbols.symbols.end(),
                                   [](const image::Symbol &s) { return s.name == "main"; });
    ASSERT_NE(main, symbols.symbols.end());
    EXPECT_EQ(main->kind, image::Symbol::Function);
    EXPECT_TRUE(main->global);
    EXPECT_EQ(main->section, ".text");
}

TEST(ImageElf, ReadsTheSymbolTable)
{
    const Bytes bytes = FileBytes("firmware.elf");
    const auto read = image::ReadElfSymbols(bytes.data(), bytes.size());
    ASSERT_FALSE(read.problem);
    const auto all = [&](const std::string &name) {
        std::vector<image::Symbol> found;
        for (const auto &s : read.symbols)
            if (s.name == name)
                found.push_back(s);
        return found;
    };
    const struct {
        const char *name;
        std::uint64_t address, size;
        image::Symbol::Kind kind;
        const char *section;
    } cases[] = {
        {"counter", 0x20000000, 4, image::Symbol::Object, ".data"},
        {"table", 0x20000004, 16, image::Symbol::Object, ".data"},
        {"narrow", 0x20000018, 2, image::Symbol::Object, ".data"},
        {"zeroed", 0x20000024, 4, image::Symbol::Object, ".bss"},
        {"calibration", 0x0800F000, 8, image::Symbol::Object, ".calib"},
        {"vectors", 0x08000000, 8, image::Symbol::Object, ".isr_vector"},
        {"Reset_Handler", 0x08000008, 0, image::Symbol::Function, ".text"}, // mode bit off
        {"_sidata", 0x080000B4, 0, image::Symbol::Other, "ABS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = all(c.name);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].address, c.address);
        if (c.size != 0) {
            EXPECT_EQ(found[0].size, c.size);
        }
        EXPECT_EQ(found[0].kind, c.kind);
        EXPECT_EQ(found[0].section, c.section);
        EXPECT_TRUE(found[0].global);
        EXPECT_EQ(found[0].file, "");
    }
    // The two statics named shared, each with its file.
    const auto shared = all("shared");
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_FALSE(shared[0].global);
    EXPECT_EQ(shared[0].file, "main.c");
    EXPECT_EQ(shared[1].file, "second.c");
    EXPECT_NE(shared[0].address, shared[1].address);
    // ARM's mapping markers name no data.
    EXPECT_TRUE(all("$d").empty());
    EXPECT_TRUE(all("$t").empty());
}

struct Bad {
    Format format;
    const char *text;
    const char *where, *what;
};

TEST(ImageText, RefusesBadFiles)
{
    const Bad cases[] = {
        // good files, so the rows below differ from one only in their fault
        {Format::Ihex, ":0400000001020304F2\n:00000001FF\n", "", ""},
        {Format::Srec, "S107000001020304EE\nS9030000FC\n", "", ""},
        {Format::Srec, "S107000001020304EE\nS5030001FB\nS9030000FC\n", "", ""}, // a right count
        {Format::Ihex, "\r\n:0400000001020304F2\r\n\r\n:00000001FF\r\n", "",
         ""}, // blank lines, CR LF
        {Format::Ihex, ":0400000001020304F3\n:00000001FF\n", "line 1",
         "checksum 0xF3, should be 0xF2"},
        {Format::Ihex, "01020304\n", "line 1", "doesn't start with ':'"},
        {Format::Ihex, ":00000001FF\n:0400000001020304F2\n", "line 2", "after the end-of-file"},
        {Format::Ihex, ":0400000001020304F2\n", "line 2", "no end-of-file record"},
        {Format::Ihex, ":0400000001020304F\n", "line 1", "odd number of hex digits"},
        {Format::Ihex, ":04000000010203G4F2\n", "line 1", "not a hex digit"},
        {Format::Ihex, ":0500000001020304F1\n", "line 1",
         "count says 5 data bytes, the record has 4"},
        {Format::Ihex, ":0000\n", "line 1", "too short"},
        {Format::Ihex, ":00000006FA\n", "line 1", "record type 06 unknown"},
        {Format::Ihex, ":0100000400FB\n", "line 1", "type 04 record takes 2 data bytes"},
        {Format::Ihex, ":020000041000EA\n:00000001FF\n:020000041000EA\n", "line 3",
         "after the end-of-file"},
        {Format::Ihex, ":02000004FFFFFC\n:04FFFE0001020304F5\n:00000001FF\n", "line 2",
         "past 4 GiB"},
        {Format::Ihex, ":0400000001020304F2\n:0400020001020304F0\n:00000001FF\n", "line 2",
         "overlaps line 1 at 0x00000002"},
        {Format::Srec, "S107000001020304EF\nS9030000FC\n", "line 1",
         "checksum 0xEF, should be 0xEE"},
        {Format::Srec, "S107000001020304EE\n", "line 2", "no end record"},
        {Format::Srec, "S4030000FC\n", "line 1", "S4 is reserved"},
        {Format::Srec, "X107000001020304EE\n", "line 1", "doesn't start with S0 to S9"},
        {Format::Srec, "S108000001020304EE\n", "line 1",
         "count says 8 bytes follow, the record has 7"},
        {Format::Srec, "S1020000\n", "line 1", "too short"},
        {Format::Srec, "S107000001020304EE\nS5030002FA\nS9030000FC\n", "line 2",
         "record count says 2, the file has 1"},
        {Format::Srec, "S309FFFFFFFE01020304F1\nS70500000000FA\n", "line 1", "past 4 GiB"},
        {Format::Srec, "S107000001020304EE\nS107000201020304EC\nS9030000FC\n", "line 2",
         "overlaps line 1 at 0x00000002"},
        {Format::Srec, "S9030000FC\nS107000001020304EE\n", "line 2", "after the end record"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ReadText(c.format, c.text);
        if (c.where[0] == '\0' && c.what[0] == '\0') {
            EXPECT_FALSE(parsed.problem) << parsed.problem->where << ": " << parsed.problem->what;
            continue;
        }
        ASSERT_TRUE(parsed.problem);
        EXPECT_EQ(parsed.problem->where, c.where);
        EXPECT_NE(parsed.problem->what.find(c.what), std::string::npos) << parsed.problem->what;
        EXPECT_TRUE(parsed.image.segments.empty());
    }
}

void Put(Bytes &b, std::size_t at, std::uint32_t value, int n = 4)
{
    for (int i = 0; i < n; ++i)
        b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t Get(const Bytes &b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The ARM ELF with one header field changed (program header i at
// phoff + 32 * i: offset +4, paddr +12, filesz +16, memsz +20).
TEST(ImageElf, RefusesBadHeaders)
{
    const Bytes good = FileBytes("firmware.elf");
    const std::uint32_t phoff = Get(good, 28), size = static_cast<std::uint32_t>(good.size());
    const auto ph = [&](int i, int field) { return phoff + 32 * i + field; };
    const struct {
        const char *fault;
        std::size_t at;
        std::uint32_t value;
        int width;
        const char *where, *what;
    } cases[] = {
        {"64-bit class on a 32-bit header", 4, 2, 1, "", ""}, // read as 64-bit: some error
        {"unknown class", 4, 3, 1, "ELF header", "class 3 unknown"},
        {"big-endian", 5, 2, 1, "ELF header", "big-endian"},
        {"program headers past the end", 28, size - 16, 4, "ELF header",
         "program headers lie outside"},
        {"too many program headers", 44, 0x7FFF, 2, "ELF header", "program headers lie outside"},
        {"program headers too small", 42, 8, 2, "ELF header", "program headers of 8 bytes"},
        {"section headers past the end", 32, size, 4, "ELF header", "section headers lie outside"},
        {"segment bytes past the end", ph(0, 4), size - 4, 4, "program header 0",
         "outside the file"},
        {"segment size past the end", ph(0, 16), 0xFFFFFFF0, 4, "program header 0",
         "outside the file"},
        {"file size over memory size", ph(0, 20), 1, 4, "program header 0",
         "more bytes in the file"},
        {"segment past 4 GiB", ph(0, 12), 0xFFFFFF80, 4, "program header 0", "past 4 GiB"},
        {"overlapping segments", ph(3, 12), 0x08000010, 4, "program header 3",
         "overlaps program header 0 at 0x08000010"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        Bytes bad = good;
        Put(bad, c.at, c.value, c.width);
        const auto parsed = image::ReadElf(bad.data(), bad.size());
        ASSERT_TRUE(parsed.problem);
        EXPECT_TRUE(parsed.image.segments.empty());
        if (c.where[0] != '\0') {
            EXPECT_EQ(parsed.problem->where, c.where);
            EXPECT_NE(parsed.problem->what.find(c.what), std::string::npos) << parsed.problem->what;
        }
    }
    const auto cut = image::ReadElf(good.data(), 40);
    ASSERT_TRUE(cut.problem);
    EXPECT_EQ(cut.problem->what, "cut short");

    // The symbol table pointing past the end of the file.
    const std::uint32_t shoff = Get(good, 32);
    const std::uint16_t shnum = static_cast<std::uint16_t>(good[48] | good[49] << 8);
    Bytes bad = good;
    for (std::uint32_t i = 1; i < shnum; ++i)
        if (Get(good, shoff + 40 * i + 4) == 2)
            Put(bad, shoff + 40 * i + 16, size - 8);
    const auto symbols = image::ReadElfSymbols(bad.data(), bad.size());
    ASSERT_TRUE(symbols.problem);
    EXPECT_EQ(symbols.problem->where, "symbol table");
    EXPECT_TRUE(symbols.symbols.empty());
}

// A 32-bit ELF made to order, as a hostile file would be: segments PT_LOAD
// headers each loading the same segmentBytes at an address of its own, and
// symbols entries all sharing one name of nameBytes.
Bytes MadeElf(std::uint32_t segments, std::uint32_t segmentBytes, std::uint32_t symbols,
              std::uint32_t nameBytes)
{
    const char sectionNames[] = "\0.symtab\0.strtab\0.shstrtab";
    const std::uint32_t phoff = 52, blob = phoff + 32 * segments;
    const std::uint32_t strtab = blob + segmentBytes, shstrtab = strtab + nameBytes + 2;
    const std::uint32_t symtab = (shstrtab + sizeof sectionNames + 3) & ~3u;
    const std::uint32_t shoff = symtab + 16 * (symbols + 1);
    Bytes b(shoff + 4 * 40);
    const char magic[] = "\x7F"
                         "ELF\x01\x01\x01";
    std::memcpy(b.data(), magic, 7);
    Put(b, 16, 2, 2);  // ET_EXEC
    Put(b, 18, 40, 2); // EM_ARM
    Put(b, 20, 1);
    Put(b, 28, phoff);
    Put(b, 32, shoff);
    Put(b, 40, 52, 2);
    Put(b, 42, 32, 2);
    Put(b, 44, segments < 0xFFFF ? segments : 0xFFFF, 2); // past it: in section 0
    Put(b, 46, 40, 2);
    Put(b, 48, 4, 2);
    Put(b, 50, 3, 2);
    for (std::uint32_t i = 0; i < segments; ++i) {
        const std::uint32_t h = phoff + 32 * i;
        Put(b, h, 1); // PT_LOAD
        Put(b, h + 4, blob);
        Put(b, h + 12, 0x10000000u + i * segmentBytes);
        Put(b, h + 16, segmentBytes);
        Put(b, h + 20, segmentBytes);
    }
    std::memset(&b[strtab + 1], 'n', nameBytes);
    std::memcpy(&b[shstrtab], sectionNames, sizeof sectionNames);
    for (std::uint32_t i = 1; i <= symbols; ++i) {
        const std::uint32_t e = symtab + 16 * i;
        Put(b, e, 1); // the one name
        Put(b, e + 4, 0x20000000u + 4 * i);
        Put(b, e + 12, 0x11, 1);   // a global object
        Put(b, e + 14, 0xFFF1, 2); // absolute
    }
    const auto section = [&](std::uint32_t i, std::uint32_t name, std::uint32_t type,
                             std::uint32_t offset, std::uint32_t size, std::uint32_t link,
                             std::uint32_t entry) {
        const std::uint32_t h = shoff + 40 * i;
        Put(b, h, name);
        Put(b, h + 4, type);
        Put(b, h + 16, offset);
        Put(b, h + 20, size);
        Put(b, h + 24, link);
        Put(b, h + 36, entry);
    };
    if (segments >= 0xFFFF)
        Put(b, shoff + 28, segments);
    section(1, 1, 2, symtab, 16 * (symbols + 1), 2, 16);    // .symtab
    section(2, 9, 3, strtab, nameBytes + 2, 0, 0);          // .strtab
    section(3, 17, 3, shstrtab, sizeof sectionNames, 0, 0); // .shstrtab
    return b;
}

// Files small on disk that describe a model far larger: each refused with
// one line once it passes the reader's bound, before it is built; a file
// just inside the bounds read whole.
TEST(ImageElf, BoundsWhatAFileMakesItBuild)
{
    const std::uint32_t MiB = 1u << 20;
    const struct {
        const char *shape;
        std::uint32_t segments, segmentBytes, symbols, nameBytes;
        const char *where, *what; // nullptr: read whole
    } cases[] = {
        {"3000 symbols sharing a 1 MiB name", 0, 0, 3000, MiB, "symbol table",
         "more than 64 MiB of symbol names"},
        {"1500 segments over the same 1 MiB", 1500, MiB, 0, 1, "program header 256",
         "more than 256 MiB to load in all"},
        {"a symbol past the count", 0, 0, (1u << 20) + 1, 1, "symbol table",
         "more than 1048576 symbols"},
        {"a segment past the count", (1u << 16) + 1, 1, 0, 1, "program header 65536",
         "more than 65536 segments to load"},
        {"60 symbols sharing a 1 MiB name", 0, 0, 60, MiB, nullptr, nullptr},
        {"64 segments over the same 1 MiB", 64, MiB, 0, 1, nullptr, nullptr},
        {"1048576 symbols", 0, 0, 1u << 20, 1, nullptr, nullptr},
        {"65536 segments", 1u << 16, 1, 0, 1, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shape);
        const Bytes file = MadeElf(c.segments, c.segmentBytes, c.symbols, c.nameBytes);
        const auto parsed = image::ReadElf(file.data(), file.size());
        const auto symbols = image::ReadElfSymbols(file.data(), file.size());
        const auto &problem = c.segments != 0 ? parsed.problem : symbols.problem;
        if (c.what == nullptr) {
            ASSERT_FALSE(problem) << problem->where << ": " << problem->what;
            EXPECT_EQ(image::SizeOf(parsed.image), std::uint64_t{c.segments} * c.segmentBytes);
            EXPECT_EQ(symbols.symbols.size(), c.symbols);
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->where, c.where);
        EXPECT_EQ(problem->what, c.what);
        EXPECT_TRUE(parsed.image.segments.empty() || c.segments == 0);
        EXPECT_TRUE(symbols.symbols.empty());
    }
}

TEST(Image, DetectsFormatsByContent)
{
    const struct {
        std::string text;
        Format format;
    } cases[] = {
        {"\x7F"
         "ELF\x01\x01",
         Format::Elf},
        {"\x7F"
         "EL",
         Format::Bin},
        {":00000001FF", Format::Ihex},
        {"\r\n  :00000001FF", Format::Ihex},
        {"S00600004844521B", Format::Srec},
        {"S3", Format::Srec},
        {"S5030000FC", Format::Bin},
        {"", Format::Bin},
        {"\x00\x20\x00\x20", Format::Bin},
        // Binary that starts like a record is binary; a damaged record line
        // is still text, to be refused with its line.
        {std::string(":\x93\x00\x20\n", 5), Format::Bin},
        {"S1\x01\xff", Format::Bin},
        {":10 bad record\r\n:00000001FF\n", Format::Ihex},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            image::Detect(reinterpret_cast<const std::uint8_t *>(c.text.data()), c.text.size()),
            c.format)
            << c.text;
    EXPECT_EQ(image::FormatNamed("srec"), Format::Srec);
    EXPECT_FALSE(image::FormatNamed("hex"));
}

Image Of(std::vector<std::pair<std::uint32_t, Bytes>> segments)
{
    Image im;
    for (auto &s : segments)
        im.segments.push_back({s.first, s.second});
    return im;
}

// A word the image gives only in part is its own run, with the mask of the
// bytes it gives; whole words in a row are one run.
TEST(Image, SplitsIntoWordRuns)
{
    using Runs = std::vector<image::WordRun>;
    const struct {
        const char *shape;
        Image image;
        Runs runs;
    } cases[] = {
        {"whole words",
         Of({{0x1000, {1, 2, 3, 4, 5, 6, 7, 8}}}),
         {{0x1000, {0x04030201, 0x08070605}, 0xFFFFFFFF}}},
        {"inside one word", Of({{0x1001, {0xAA, 0xBB}}}), {{0x1000, {0x00BBAA00}, 0x00FFFF00}}},
        {"starts inside a word",
         Of({{0x1002, {1, 2, 3, 4, 5, 6}}}),
         {{0x1000, {0x02010000}, 0xFFFF0000}, {0x1004, {0x06050403}, 0xFFFFFFFF}}},
        {"ends inside a word",
         Of({{0x1000, {1, 2, 3, 4, 5}}}),
         {{0x1000, {0x04030201}, 0xFFFFFFFF}, {0x1004, {0x05}, 0x000000FF}}},
        {"two segments share a word",
         Of({{0x1000, {1, 2}}, {0x1003, {4, 5, 6, 7, 8}}}),
         {{0x1000, {0x04000201}, 0xFF00FFFF}, {0x1004, {0x08070605}, 0xFFFFFFFF}}},
        {"apart",
         Of({{0x1000, {1, 2, 3, 4}}, {0x2000, {5, 6, 7, 8}}}),
         {{0x1000, {0x04030201}, 0xFFFFFFFF}, {0x2000, {0x08070605}, 0xFFFFFFFF}}},
        {"the top of memory", Of({{0xFFFFFFFE, {1, 2}}}), {{0xFFFFFFFC, {0x02010000}, 0xFFFF0000}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shape);
        const Runs runs = image::WordRuns(c.image);
        ASSERT_EQ(runs.size(), c.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].address, c.runs[i].address);
            EXPECT_EQ(runs[i].words, c.runs[i].words);
            EXPECT_EQ(runs[i].mask, c.runs[i].mask);
        }
    }
}

TEST(Image, MovesItsLowestByteToAnAddress)
{
    const Image im = Of({{0x08000000, {1, 2}}, {0x08000010, {3}}});
    const auto moved = image::Moved(im, 0x20000000);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->segments[0].address, 0x20000000u);
    EXPECT_EQ(moved->segments[1].address, 0x20000010u);
    EXPECT_TRUE(image::Moved(im, 0xFFFFFFEF));
    EXPECT_FALSE(image::Moved(im, 0xFFFFFFF0)); // its last byte would be past 4 GiB
}

TEST(ImageWriter, WritesRecordsTheReadersTakeBack)
{
    Bytes ramp(40);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<std::uint8_t>(i);
    // A line is cut at 64 KiB, with a new extended linear address after it.
    const std::string hex = image::Write(Format::Ihex, Of({{0x0800FFF8, ramp}}));
    EXPECT_EQ(hex.substr(0, 60), ":020000040800F2\n"
                                 ":08FFF8000001020304050607E5\n"
                                 ":020000040801F1\n")
        << hex;
    EXPECT_EQ(hex.substr(hex.size() - 12), ":00000001FF\n");
    EXPECT_EQ(image::Write(Format::Srec, Of({{0x20000000, {1, 2, 3, 4}}}), "x"),
              "S00400007883\n"
              "S3092000000001020304CC\n"
              "S70500000000FA\n");

    const auto firmware = ReadFile("firmware.elf");
    for (const Format f : {Format::Ihex, Format::Srec}) {
        SCOPED_TRACE(image::NameOf(f));
        const std::string text = image::Write(f, firmware.image, "firmware");
        const auto back = ReadText(f, text);
        ASSERT_FALSE(back.problem) << back.problem->where << ": " << back.problem->what;
        EXPECT_EQ(back.image.segments, firmware.image.segments);
        // Written a few bytes at a time, as a dump gets them: the same text.
        image::Writer w;
        w.format = f;
        w.header = "firmware";
        std::string pieces;
        for (const auto &s : firmware.image.segments)
            for (std::size_t i = 0; i < s.bytes.size(); i += 5)
                pieces +=
                    image::WriteSome(w, s.address + static_cast<std::uint32_t>(i), &s.bytes[i],
                                     std::min<std::size_t>(5, s.bytes.size() - i));
        EXPECT_EQ(pieces + image::WriteEnd(w), text);
    }
}

TEST(ImageSymbols, FindsVariablesByTheNamesPeopleType)
{
    const Bytes bytes = FileBytes("firmware.elf");
    const auto symbols = image::ReadElfSymbols(bytes.data(), bytes.size()).symbols;
    const struct {
        const char *text;
        std::uint64_t address, size;
        const char *error; // part of it, when refused
    } cases[] = {
        {"counter", 0x20000000, 4, nullptr},
        {"table", 0x20000004, 16, nullptr},
        {"table[2]", 0x2000000C, 4, nullptr},
        {"table+6", 0x2000000A, 4, nullptr},
        {"table+14", 0x20000012, 2, nullptr}, // the last two bytes
        {"narrow", 0x20000018, 2, nullptr},
        {"main.c:shared", 0x20000014, 4, nullptr},
        {"second.c:shared", 0x2000001C, 4, nullptr},
        {"shared", 0, 0, "shared is ambiguous: it names main.c:shared and second.c:shared"},
        {"countr", 0, 0, "no symbol countr; did you mean counter?"},
        {"table[4]", 0, 0, "table[4] lies past the end of table (16 bytes)"},
        {"table[x]", 0, 0, "must be a number of words"},
        {"third.c:shared", 0, 0, "no symbol third.c:shared"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const image::Found f = image::FindSymbol(symbols, c.text);
        if (c.error != nullptr) {
            EXPECT_EQ(f.symbol, nullptr);
            EXPECT_NE(f.error.find(c.error), std::string::npos) << f.error;
            continue;
        }
        ASSERT_NE(f.symbol, nullptr) << f.error;
        EXPECT_EQ(f.address, c.address);
        EXPECT_EQ(f.size, c.size);
    }
    // A global wins over a static of its name.
    std::vector<image::Symbol> both = symbols;
    image::Symbol global = *image::FindSymbol(symbols, "counter").symbol;
    global.name = "shared";
    global.address = 0x20000100;
    both.push_back(global);
    EXPECT_EQ(image::FindSymbol(both, "shared").address, 0x20000100u);

    const auto listed = image::MatchingSymbols(symbols, "*e*");
    ASSERT_FALSE(listed.empty());
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                               [](auto a, auto b) { return a->address < b->address; }));
    for (const auto *s : listed)
        EXPECT_NE(s->name.find('e'), std::string::npos);
}

// Variables narrower than a word, and who else is in their words.
TEST(ImageSymbols, NamesTheVariablesThatShareAWord)
{
    const auto object = [](const char *name, std::uint64_t address, std::uint64_t size) {
        image::Symbol s;
        s.name = name;
        s.address = address;
        s.size = size;
        s.kind = image::Symbol::Object;
        return s;
    };
    const std::vector<image::Symbol> symbols = {
        object("a", 0x100, 1),    object("b", 0x101, 1),    object("c", 0x102, 2),
        object("word", 0x104, 4), object("half", 0x108, 2), object("big", 0x100, 8),
    };
    const struct {
        std::uint64_t address, size;
        std::vector<std::string> sharing;
    } cases[] = {
        {0x100, 1, {"b", "c"}}, // big holds a's byte too: not beside it
        {0x102, 2, {"a", "b"}},
        {0x104, 4, {}},
        {0x108, 2, {}},                      // alone in its word
        {0x103, 2, {"a", "b", "c", "word"}}, // across two words, c and word in part
    };
    for (const auto &c : cases) {
        std::vector<std::string> names;
        for (const auto *s : image::SharingWords(symbols, c.address, c.size))
            names.push_back(s->name);
        EXPECT_EQ(names, c.sharing) << std::hex << c.address;
    }
}

} // namespace
