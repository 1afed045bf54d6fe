// What every image reader promises, whatever the input: a problem leaves no
// segments; segments are sorted, not empty, apart (touching ones merged),
// inside 4 GiB and no more bytes in all than most; the word runs cover
// exactly their bytes; and what the text writers make of the image, the
// text readers take back unchanged (left to the text fuzzers: the ELF
// fuzzer runs many more inputs without it).
#ifndef UARTMEM_FUZZ_IMAGE_CHECKS_H
#define UARTMEM_FUZZ_IMAGE_CHECKS_H

#include "image/image.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void Require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "image check failed: %s\n", what);
        std::abort();
    }
}

inline unsigned BytesIn(std::uint32_t mask)
{
    unsigned n = 0;
    for (int b = 0; b < 4; ++b)
        n += (mask >> (8 * b) & 0xFF) == 0xFF;
    return n;
}

inline void CheckImage(const image::Parsed &parsed, std::uint64_t most, bool writeBack = true)
{
    const auto &segments = parsed.image.segments;
    if (parsed.problem) {
        Require(segments.empty(), "a problem with segments");
        Require(!parsed.problem->what.empty(), "a problem without words");
        return;
    }
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Require(!segments[i].bytes.empty(), "an empty segment");
        Require(i == 0 || segments[i].address > end,
                "segments out of order, touching or overlapping");
        end = std::uint64_t{segments[i].address} + segments[i].bytes.size();
        Require(end <= 0x100000000ull, "a segment past 4 GiB");
    }
    Require(image::SizeOf(parsed.image) <= most, "more bytes than the file holds");

    std::uint64_t covered = 0;
    for (const image::WordRun &run : image::WordRuns(parsed.image)) {
        Require(run.address % 4 == 0 && !run.words.empty(), "a word run off its word");
        Require(run.mask == 0xFFFFFFFFu || run.words.size() == 1, "a partial word inside a run");
        covered += run.mask == 0xFFFFFFFFu ? 4 * run.words.size() : BytesIn(run.mask);
    }
    Require(covered == image::SizeOf(parsed.image), "word runs that don't cover the image");

    if (!writeBack)
        return;
    for (const image::Format f : {image::Format::Ihex, image::Format::Srec}) {
        const std::string text = image::Write(f, parsed.image, "fuzz");
        const auto back =
            image::Read(f, reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
        Require(!back.problem && back.image.segments == segments,
                "a written image read back otherwise");
    }
}

} // namespace fuzz

#endif
