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

// What a write does to the bits of r that no field describes: the
// register's own modifiedWriteValues, or else taken from its fields. Beside
// fields that a written 1 clears or toggles they may be such flags too, and
// only a 0 leaves those as they are (a 1 beside fields that a written 0
// sets or toggles).
WriteEffect UndescribedEffect(const Register &r)
{
    if (r.write != WriteEffect::MODIFY)
        return r.write;
    bool one = false, zero = false;
    for (const Field &f : r.layout->fields) {
        one = one || f.write == WriteEffect::ONE_TO_CLEAR || f.write == WriteEffect::ONE_TO_TOGGLE;
        zero =
            zero || f.write == WriteEffect::ZERO_TO_SET || f.write == WriteEffect::ZERO_TO_TOGGLE;
    }
    return one ? WriteEffect::ONE_TO_CLEAR : zero ? WriteEffect::ZERO_TO_SET : WriteEffect::MODIFY;
}

// The fields that a write-back must take care of: r's own, and the runs of
// bits none of them describes as fields without a name (for a register
// without fields, one run for all of it, named as the register).
std::vector<Field> FieldsToKeep(const Register &r)
{
    if (r.layout->fields.empty())
        return {Field{r.name, "", 0, r.size, r.access, r.write, r.read, false, {}}};
    std::vector<Field> fields = r.layout->fields;
    std::uint64_t described = 0;
    for (const Field &f : fields)
        described |= Ones(f.width) << f.lsb;
    const WriteEffect effect = UndescribedEffect(r);
    for (unsigned lsb = 0; lsb < r.size;) {
        unsigned width = 0;
        while (lsb + width < r.size && (described >> (lsb + width) & 1) == 0)
            ++width;
        if (width != 0)
            fields.push_back(
                Field{"", "", lsb, width, r.access, effect, ReadEffect::NONE, false, {}});
        lsb += width + 1;
    }
    return fields;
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

std::string ReadRefusal(const Device &d, const Register &r,
                        const std::vector<const Register *> &named)
{
    const auto isNamed = [&named](const Register *x) {
        return std::find(named.begin(), named.end(), x) != named.end();
    };
    if (ReadHasEffect(r) && !isNamed(&r))
        return "its read has an effect (readAction " + std::string(Effect(r)) +
               "): name it to read it";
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

namespace {

// Why r's words can't be written as the plan has them, or empty: a
// neighbour across the edge of the span, or a field set of a write-only r.
std::string LayoutRefusal(const Register &r, const Field *field, const Plan &plan)
{
    for (const Register *x : plan.rewritten)
        if (x->address < plan.span.address ||
            x->address + x->size / 8 > plan.span.address + 4ull * plan.span.words)
            return x->name + " lies across the edge of " + r.name +
                   "'s word, so it can't be "
                   "written back as one";
    if (field != nullptr && !Readable(r.access))
        return r.name + " is write-only, so it can't be read to change one field: set " + r.name +
               " whole";
    return "";
}

// Why the read that a write-back needs would itself change something, or
// empty.
std::string ReadFirstRefusal(const Device &d, const Register &r, const Field *field,
                             const Plan &plan)
{
    if (!plan.read)
        return "";
    const std::string at = tools::Hex(plan.span.address);
    if (ReadHasEffect(r))
        return plan.rewritten.empty()
                   ? r.name + "'s read has an effect (readAction " + Effect(r) +
                         "), and a field set reads it first: set " + r.name + " whole, by value"
                   : "setting " + r.name + " with --whole-word reads the word at " + at +
                         " first, and " + r.name + "'s read has an effect (readAction " +
                         Effect(r) + ")";
    std::vector<const Register *> inTheWay;
    for (const Register *x : Sharing(d, r, plan.span))
        if (ReadHasEffect(*x))
            inTheWay.push_back(x);
    if (inTheWay.empty())
        return "";
    return "setting " + (field ? r.name + "." + field->name : r.name) + " reads the word at " + at +
           ", which holds " + List(inTheWay) + ", whose read has an effect (readAction " +
           Effect(*inTheWay.front()) + ")";
}

// Why some bits kept as they are can't be, or empty: every write changes
// them (modifiedWriteValues clear or set).
std::string KeptRefusal(const Register &r, const Field *field, const Plan &plan)
{
    std::vector<std::pair<const Register *, Field>> kept;
    if (field != nullptr)
        for (const Field &f : FieldsToKeep(r))
            if (&f != field && f.name != field->name)
                kept.emplace_back(&r, f);
    for (const Register *x : plan.rewritten)
        for (const Field &f : FieldsToKeep(*x))
            kept.emplace_back(x, f);
    for (const auto &[x, f] : kept) {
        if (f.write != WriteEffect::CLEAR && f.write != WriteEffect::SET)
            continue;
        const std::string name = f.name.empty()      ? x->name + "'s bits that no field describes"
                                 : f.name == x->name ? x->name
                                                     : x->name + "." + f.name;
        return name + (f.name.empty() ? " change" : " changes") +
               " with any write (modifiedWriteValues " + NameOf(f.write) + "), so writing " +
               (field ? r.name + "." + field->name : r.name) + " can't leave " +
               (f.name.empty() ? "them" : "it") + " as " + (f.name.empty() ? "they are" : "it is") +
               (x == &r ? ": set " + r.name + " whole, by value" : "");
    }
    return "";
}

} // namespace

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
    why = LayoutRefusal(r, field, plan);
    if (why.empty())
        why = ReadFirstRefusal(d, r, field, plan);
    if (why.empty())
        why = KeptRefusal(r, field, plan);
    if (!why.empty())
        return std::nullopt;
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
        case WriteEffect::ONE_TO_TOGGLE:
            value = WithField(value, f, 0);
            break;
        case WriteEffect::ZERO_TO_CLEAR:
        case WriteEffect::ZERO_TO_SET:
        case WriteEffect::ZERO_TO_TOGGLE:
            value = WithField(value, f, Ones(f.width));
            break;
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
