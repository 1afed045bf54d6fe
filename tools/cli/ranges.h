// The chunked loops every command that moves a run of words shares: reads
// through block reads with the session's window, writes through block
// writes that read the target's progress back as they go, each with the
// progress bar and Ctrl-C handled in one place.
//
// Each comes in two forms: a fixed count of words, or words as an input
// supplies them (load and verify of a stream, whose length is known only at
// its end), asked for a chunk at a time so that memory stays bounded.
#ifndef UARTMEM_CLI_RANGES_H
#define UARTMEM_CLI_RANGES_H

#include "commands.h"

#include <cstdint>
#include <functional>

// Takes the n words read from address on. Called in address order, also
// with the words read before a failure; false stops the range (the sink has
// said why on stderr).
using Sink =
    std::function<bool(std::uint32_t address, const std::uint32_t *values, std::uint32_t n)>;

// Gives the next n words to write into values: true, or false (having said
// why on stderr) to stop the range before they are sent.
using Source = std::function<bool(std::uint32_t *values, std::uint32_t n)>;

// How many words to read next, up to most: 0 at the end, -1 to stop on a
// failure it has said.
using Wanted = std::function<std::int64_t(std::uint32_t most)>;
// Up to most words to write next into values: how many (0 at the end), or
// -1 to stop on a failure it has said.
using Supply = std::function<std::int64_t(std::uint32_t *values, std::uint32_t most)>;

struct RangeShow {
    bool bar = false;           // the session's progress bar, when it has one
    const char *stop = nullptr; // Ctrl-C ends the range, saying "<stop> stopped at ADDR"
    std::uint32_t total = 0;    // the bar's whole, for the supplied forms (0: no bar)
};

// words words from address on, each run handed to sink as it arrives. False
// when a read failed (named on stderr), the sink stopped it, or Ctrl-C did.
bool ReadRange(const Session &s, std::uint32_t address, std::uint32_t words, const Sink &sink,
               RangeShow show = {});
bool ReadRange(const Session &s, std::uint32_t address, const Wanted &wanted, const Sink &sink,
               RangeShow show = {});

// words words from address on, from source; each word the target reads back
// at the end of a group must be the one written (else named on stderr).
bool WriteRange(const Session &s, std::uint32_t address, std::uint32_t words, const Source &source,
                RangeShow show = {});
bool WriteRange(const Session &s, std::uint32_t address, const Supply &supply, RangeShow show = {});

#endif
