// Writes from the page and the API, under set's rules.
#include "catalog.h"

#include "debuginfo/values.h"
#include "numbers.h"
#include "svd/fields.h"
#include "svd/words.h"

namespace live {

namespace {

// Brings each JSON value to text, so that one set of parsers serves numbers, names and booleans
// alike.
std::string Text(const Json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    // Tested before the signed case, because is_number_integer is true for unsigned numbers too,
    // and one above the signed 64-bit range would come out negative.
    if (value.is_number_unsigned())
        return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return std::to_string(value.get<std::int64_t>());
    return value.dump(); // a float, as JSON writes it: strtod reads it back
}

// Another variable with bytes in the words a write of item rewrites: its
// bytes are written back as read, racing the firmware's own writes.
std::string SharesWordWith(const Catalog &c, const Item &item)
{
    // The end is computed in 64 bits, so the word at 0xFFFFFFFC ends at 0x100000000 and doesn't
    // wrap to 0.
    const std::uint64_t first = item.words.front(), end = std::uint64_t{item.words.back()} + 4;
    for (const debuginfo::Variable &v : c.types->variables) {
        const debuginfo::Type *t = debuginfo::Stripped(*c.types, v.type);
        const std::uint64_t size = t ? t->size : 0;
        // The variable that contains the item is no stranger to it: writing one array element or
        // struct member isn't refused for its neighbours in the same variable.
        const bool holds =
            v.address <= item.place.address && item.place.address + item.size <= v.address + size;
        // Both ranges exclude their end. For an item of 2 bytes at 0x20000002 the word starts at
        // 0x20000000, so a byte variable at 0x20000001 is named and one at 0x20000004 isn't.
        if (!holds && v.address < end && first < v.address + size)
            return v.name;
    }
    return "";
}

bool PlanRegister(const Catalog &c, const std::string &text, Writing &w, std::string &error)
{
    const svd::Register &r = *w.item.reg;
    const svd::Field *f = w.item.field;
    if (!svd::Writable(r.access) || (f && !svd::Writable(f->access))) {
        error = w.item.name + " is read-only";
        return false;
    }
    const auto value = f ? svd::ValueOf(*f, text) : tools::ParseWide(text);
    const unsigned bits = f ? f->width : r.size;
    if (!value || !svd::Fits(*value, bits)) {
        error = "'" + text + "' is not a value of " + w.item.name + " (" + std::to_string(bits) +
                (bits == 1 ? " bit" : " bits") + (f && !f->values.empty() ? ", or a name" : "") +
                ")";
        return false;
    }
    const auto plan = svd::PlanSet(*c.device, r, f, false, error);
    if (!plan)
        return false;
    // Only a plan that needs the old contents asks for reads; a span of two words at 0x40000000
    // adds 0x40000000 and 0x40000004. Otherwise readFirst stays empty.
    if (plan->read)
        for (unsigned i = 0; i < plan->span.words; ++i)
            w.readFirst.push_back(plan->span.address + 4 * i);
    return true;
}

} // namespace

bool PlanWrite(const Catalog &c, const std::string &name, const Json &value, Writing &w,
               std::string &error)
{
    if (c.readOnly) {
        error = "the server is read-only (--read-only): writes are refused";
        return false;
    }
    if (!(value.is_string() || value.is_number() || value.is_boolean())) {
        error = "a value is a number, true/false or text";
        return false;
    }
    // Starts from a blank plan, so a reused w brings along no words to read and no register from
    // an earlier item.
    w = Writing{};
    w.value = Text(value);
    if (!Resolve(c, name, w.item, error)) {
        // A register's write needs no read of its own: write-only is fine.
        if (w.item.reg == nullptr || svd::Readable(w.item.reg->access))
            return false;
        error.clear();
        w.item.words = {svd::SpanOf(*w.item.reg)->address};
    }
    if (w.item.reg != nullptr)
        return PlanRegister(c, w.value, w, error);
    // A bare address takes a whole 32-bit word, so nothing has to be read first.
    if (!w.item.variable) {
        if (!tools::ParseWord(w.value)) {
            error = "'" + w.value + "' is not a 32-bit number";
            return false;
        }
        return true;
    }
    // A trial run: the encoded bytes are dropped and only the verdict on the value counts. Compose
    // encodes again over the bytes really read.
    std::vector<std::uint8_t> bytes(w.item.size, 0);
    if (!debuginfo::Encode(*c.types, w.item.place, w.value, bytes, error)) {
        error = name + ": " + error;
        return false;
    }
    if (const std::string other = SharesWordWith(c, w.item); !other.empty()) {
        error = name + " shares its word with " + other +
                ", which a write of the word would write back as read (set --whole-word does so)";
        return false;
    }
    w.readFirst = w.item.words; // a read-modify-write of the words that hold it
    return true;
}

// Needs a w that PlanWrite accepted and a read map holding each word of readFirst; at() throws for
// one that is missing. A false return leaves out empty.
bool Compose(const Catalog &c, const Writing &w, const Words &read,
             std::vector<std::pair<std::uint32_t, std::uint32_t>> &out, std::string &error)
{
    out.clear();
    if (w.item.reg != nullptr) {
        std::vector<std::uint32_t> words;
        for (std::uint32_t a : w.readFirst)
            words.push_back(read.at(a));
        std::string why;
        // The plan and the value are worked out again from the inputs PlanRegister already
        // accepted, which is why both are used without a test.
        const auto plan = svd::PlanSet(*c.device, *w.item.reg, w.item.field, false, why);
        const svd::Field *f = w.item.field;
        const auto value = f ? svd::ValueOf(*f, w.value) : tools::ParseWide(w.value);
        const std::vector<std::uint32_t> composed =
            svd::Compose(*w.item.reg, f, *value, *plan, words);
        for (unsigned i = 0; i < plan->span.words; ++i)
            out.emplace_back(plan->span.address + 4 * i, composed[i]);
        return true;
    }
    if (!w.item.variable) {
        out.emplace_back(w.item.words[0], *tools::ParseWord(w.value));
        return true;
    }
    // Collects the item's current bytes, lowest address first from the low end of each word. For 2
    // bytes at 0x20000002 and a word of 0x11223344, the shifts are 16 and 24 and the bytes 0x22,
    // 0x11.
    std::vector<std::uint8_t> bytes;
    const auto address = static_cast<std::uint32_t>(w.item.place.address);
    for (std::uint32_t i = 0; i < w.item.size; ++i)
        bytes.push_back(
            static_cast<std::uint8_t>(read.at((address + i) & ~3u) >> (8 * ((address + i) & 3))));
    if (!debuginfo::Encode(*c.types, w.item.place, w.value, bytes, error))
        return false;
    Words words = read;
    for (std::uint32_t i = 0; i < w.item.size; ++i) {
        std::uint32_t &word = words[(address + i) & ~3u];
        const unsigned shift = 8 * ((address + i) & 3);
        // Replaces one byte and keeps the other three: bytes 0xCD, 0xAB put at shifts 16 and 24
        // turn 0x11223344 into 0xABCD3344.
        word = (word & ~(0xFFu << shift)) | std::uint32_t{bytes[i]} << shift;
    }
    for (std::uint32_t a : w.item.words)
        out.emplace_back(a, words[a]);
    return true;
}

} // namespace live
