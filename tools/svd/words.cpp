#include "words.h"

#include "fields.h"
#include "numbers.h"

#include <algorithm>

namespace svd {

namespace {

// r's bytes in the window of its span's words, as a mask over that window.
std::uint64_t BytesOf(const Register &r, const Span &window)
{
    const std::uint64_t start = r.address, end = start + r.size / 8;
    const std::uint64_t from = window.address, to = from + 4ull * window.words;
    std::uint64_t mask = 0;
    for (std::uint64_t at = std::max(start, from); at < std::min(end, to); ++at)
        mask |= 0xFFull << ((at - from) * 8);
    return mask;
}

unsigned ShiftIn(const Register &r, const Span &window)
{
    return static_cast<unsigned>(r.address - window.address) * 8;
}

// The registers other than r, not of a view that excludes r's, that hold
// some byte of r's words.
std::vector<const Register *> Sharing(const Device &d, const Register &r, const Span &span)
{
    std::vector<const Register *> found;
    const auto add = [&](const Register &x) {
        if (&x != &r && BytesOf(x, span) != 0 && !Exclusive(x, r) &&
            std::find(found.begin(), found.end(), &x) == found.end())
            found.push_back(&x);
    };
    if (d.byWord.empty()) { // a device not made by the reader
        for (const Register &x : d.registers)
            add(x);
        return found;
    }
    const std::uint64_t end = span.address + 4ull * span.words;
    for (auto at = std::lower_bound(d.byWord.begin(), d.byWord.end(),
                                    std::make_pair(span.address, std::size_t{0}));
         at != d.byWord.end() && at->first < end; ++at)
        add(d.registers[at->second]);
    // In the file's order, as the messages name them.
    std::sort(found.begin(), found.end());
    return found;
}

// The fields that a write-back must take care of: r's own, or for a
// register without fields, one for all of it.
std::vector<Field> FieldsToKeep(const Register &r)
{
    if (!r.layout->fields.empty())
        return r.layout->fields;
    return {Field{r.name, "", 0, r.size, r.access, r.write, r.read, false, {}}};
}

// What r's read does: its own readAction, or its first field's.
const char *Effect(const Register &r)
{
    if (r.read != ReadEffect::NONE)
        return NameOf(r.read);
    for (const Field &f : r.layout->fields)
        if (f.read != ReadEffect::NONE)
            return NameOf(f.read);
    return NameOf(ReadEffect::NONE);
}

} // namespace

std::string List(const std::vector<const Register *> &regs)
{
    std::string text;
    for (std::size_t i = 0; i < regs.size(); ++i)
        text += (i == 0 ? "" : i + 1 == regs.size() ? " and " : ", ") + regs[i]->name;
    return text;
}

std::optional<Span> SpanOf(const Register &r)
{
    if (r.size == 64)
        return r.address % 4 == 0 ? std::optional<Span>(Span{r.address, 2}) : std::nullopt;
    if (r.address % 4 + r.size / 8 > 4)
        return std::nullopt;
    return Span{r.address & ~3u, 1};
}

std::vector<const Register *> Neighbours(const Device &d, const Register &r)
{
    std::vector<const Register *> found;
    const auto span = SpanOf(r);
    if (!span)
        return found;
    const std::uint64_t own = BytesOf(r, *span);
    for (const Register *x : Sharing(d, r, *span))
        if ((BytesOf(*x, *span) & ~own) != 0)
            found.push_back(x);
    return found;
}

std::string ReadRefusal(const Device &d, const Register &r, const std::vector<const Register *> &named)
{
    const auto isNamed = [&named](const Register *x) {
        return std::find(named.begin(), named.end(), x) != named.end();
    };
    if (ReadHasEffect(r) && !isNamed(&r))
        return "its read has an effect (readAction " + std::string(Effect(r)) + "): name it to read it";
    const auto span = SpanOf(r);
    if (!span)
        return "it lies across two words, which the line can't read as one";
    std::vector<const Register *> inTheWay;
    for (const Register *x : Sharing(d, r, *span))
        if (ReadHasEffect(*x) && !isNamed(x))
            inTheWay.push_back(x);
    if (inTheWay.empty())
        return "";
    return "its word holds " + List(inTheWay) + ", whose read has an effect (readAction " +
           Effect(*inTheWay.front()) + "): name " + (inTheWay.size() == 1 ? "it" : "them") +
           " too to read both";
}

std::optional<Plan> PlanSet(const Device &d, const Register &r, const Field *field, bool wholeWord,
                            std::string &why)
{
    const auto span = SpanOf(r);
    if (!span) {
        why = r.name + " lies across two words, which the line can't write as one";
        return std::nullopt;
    }
    Plan plan{*span, field != nullptr, {}};
    const std::vector<const Register *> neighbours = Neighbours(d, r);
    if (!neighbours.empty() && !wholeWord) {
        why = r.name + " shares the word at " + tools::Hex(span->address) + " with " +
              List(neighbours) + ": the line writes whole words, so setting it would rewrite " +
              (neighbours.size() == 1 ? "that register" : "those registers") +
              " too (--whole-word writes them back as read)";
        return std::nullopt;
    }
    if (!neighbours.empty()) {
        plan.read = true;
        plan.rewritten = neighbours;
    }
    for (const Register *x : neighbours)
        if (x->address < span->address ||
            x->address + x->size / 8 > span->address + 4ull * span->words) {
            why = x->name + " lies across the edge of " + r.name + "'s word, so it can't be "
                  "written back as one";
            return std::nullopt;
        }
    if (field != nullptr && !Readable(r.access)) {
        why = r.name + " is write-only, so it can't be read to change one field: set " + r.name +
              " whole";
        return std::nullopt;
    }
    if (plan.read) {
        // The read that the write-back needs must not itself change anything.
        if (ReadHasEffect(r)) {
            why = neighbours.empty()
                      ? r.name + "'s read has an effect (readAction " + Effect(r) +
                            "), and a field set reads it first: set " + r.name + " whole, by value"
                      : "setting " + r.name + " with --whole-word reads the word at " +
                            tools::Hex(span->address) + " first, and " + r.name +
                            "'s read has an effect (readAction " + Effect(r) + ")";
            return std::nullopt;
        }
        std::vector<const Register *> inTheWay;
        for (const Register *x : Sharing(d, r, *span))
            if (ReadHasEffect(*x))
                inTheWay.push_back(x);
        if (!inTheWay.empty()) {
            why = "setting " + (field ? r.name + "." + field->name : r.name) + " reads the word at " +
                  tools::Hex(span->address) + ", which holds " + List(inTheWay) +
                  ", whose read has an effect (readAction " + Effect(*inTheWay.front()) + ")";
            return std::nullopt;
        }
    }
    // Every field kept as it is must be one that a write can keep.
    std::vector<std::pair<const Register *, Field>> kept;
    if (field != nullptr)
        for (const Field &f : FieldsToKeep(r))
            if (&f != field && f.name != field->name)
                kept.emplace_back(&r, f);
    for (const Register *x : plan.rewritten)
        for (const Field &f : FieldsToKeep(*x))
            kept.emplace_back(x, f);
    for (const auto &k : kept)
        if (k.second.write == WriteEffect::CLEAR || k.second.write == WriteEffect::SET) {
            const std::string name =
                k.second.name == k.first->name ? k.first->name : k.first->name + "." + k.second.name;
            why = name + " changes with any write (modifiedWriteValues " + NameOf(k.second.write) +
                  "), so writing " + (field ? r.name + "." + field->name : r.name) +
                  " can't leave it as it is" +
                  (k.first == &r ? ": set " + r.name + " whole, by value" : "");
            return std::nullopt;
        }
    return plan;
}

std::uint64_t ValueIn(const Register &r, const std::vector<std::uint32_t> &words)
{
    const Span span = *SpanOf(r);
    std::uint64_t window = 0;
    for (unsigned i = 0; i < span.words && i < words.size(); ++i)
        window |= static_cast<std::uint64_t>(words[i]) << (32 * i);
    return (window >> ShiftIn(r, span)) & Ones(r.size);
}

std::uint64_t Harmless(const Register &r, std::uint64_t read, const Field *except)
{
    // A write-only register reads as nothing: its bits start from its reset value.
    std::uint64_t value = Readable(r.access) ? read : r.resetValue;
    for (const Field &f : FieldsToKeep(r)) {
        if (except != nullptr && (&f == except || f.name == except->name))
            continue;
        switch (f.write) {
        case WriteEffect::ONE_TO_CLEAR:
        case WriteEffect::ONE_TO_SET:
        case WriteEffect::ONE_TO_TOGGLE: value = WithField(value, f, 0); break;
        case WriteEffect::ZERO_TO_CLEAR:
        case WriteEffect::ZERO_TO_SET:
        case WriteEffect::ZERO_TO_TOGGLE: value = WithField(value, f, Ones(f.width)); break;
        default:
            // A write-only field's read means nothing: the value it starts with.
            if (!Readable(f.access))
                value = WithField(value, f, FieldValue(r.resetValue, f));
            break; // else as read
        }
    }
    return value;
}

std::vector<std::uint32_t> Compose(const Register &r, const Field *field, std::uint64_t value,
                                   const Plan &plan, const std::vector<std::uint32_t> &read)
{
    std::uint64_t window = 0;
    if (plan.read)
        for (unsigned i = 0; i < plan.span.words && i < read.size(); ++i)
            window |= static_cast<std::uint64_t>(read[i]) << (32 * i);
    const std::uint64_t own = BytesOf(r, plan.span);
    // Each neighbour in its bytes that aren't r's; then r over its own.
    for (const Register *x : plan.rewritten) {
        const unsigned shift = ShiftIn(*x, plan.span);
        const std::uint64_t was = (window >> shift) & Ones(x->size);
        const std::uint64_t mask = BytesOf(*x, plan.span) & ~own;
        window = (window & ~mask) | ((Harmless(*x, was, nullptr) << shift) & mask);
    }
    const unsigned shift = ShiftIn(r, plan.span);
    std::uint64_t reg = value;
    if (field != nullptr)
        reg = WithField(Harmless(r, (window >> shift) & Ones(r.size), field), *field, value);
    window = (window & ~own) | ((reg << shift) & own);
    std::vector<std::uint32_t> words;
    for (unsigned i = 0; i < plan.span.words; ++i)
        words.push_back(static_cast<std::uint32_t>(window >> (32 * i)));
    return words;
}

} // namespace svd
