// What the live view can name: registers and fields of the SVD file,
// variables of the ELF file by type, and plain words; each name resolved
// to the words that hold it, shown from them, and written under the same
// rules as the tool's set (a field's neighbours kept, write-1-to-clear
// flags left alone, a register whose read has an effect never read unasked).
#ifndef UARTMEM_SERVE_HTTP_CATALOG_H
#define UARTMEM_SERVE_HTTP_CATALOG_H

#include "debuginfo/paths.h"
#include "svd/device.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace live {

using Json = nlohmann::json;
using Words = std::map<std::uint32_t, std::uint32_t>;

struct Catalog {
    const svd::Device *device = nullptr; // nullptr: no SVD file
    const debuginfo::Info *types = nullptr;
    bool readOnly = false;
};

// One name, as the words to read and how to show them.
struct Item {
    std::string name;
    std::vector<std::uint32_t> words; // to read, in order
    const svd::Register *reg = nullptr;
    const svd::Field *field = nullptr;
    debuginfo::Place place; // a variable's, when type >= 0 or size set
    bool variable = false;
    std::uint32_t size = 4;
};

// false with error for a name that isn't there, a struct (name a member),
// a write-only register, or one whose read has a side effect: such a one is
// read only once, when asked for by name (once), never sampled again and
// again.
bool Resolve(const Catalog &c, const std::string &name, Item &item, std::string &error,
             bool once = false);

// As `get --json` shows it: {"name", "address", "value", ...}.
Json Show(const Catalog &c, const Item &item, const Words &words);
// The value as a number for a plot: NaN for text and the like.
double Number(const Catalog &c, const Item &item, const Words &words);

// The words to write for name = value (text as set takes it), and the
// words to read first for them (empty when none need be); false with error
// when it may not be written (read-only, no such value).
struct Writing {
    Item item;
    std::vector<std::uint32_t> readFirst;
    std::string value;
};
bool PlanWrite(const Catalog &c, const std::string &name, const Json &value, Writing &w,
               std::string &error);
// The words, given what was read.
bool Compose(const Catalog &c, const Writing &w, const Words &read,
             std::vector<std::pair<std::uint32_t, std::uint32_t>> &out, std::string &error);

// The trees the page browses.
Json Registers(const Catalog &c);
Json Variables(const Catalog &c);

} // namespace live

#endif
