#include "image/symbols.h"

#include <algorithm>

namespace image {

namespace {

std::size_t Distance(const std::string &a, const std::string &b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string Closest(const std::vector<Symbol> &symbols, const std::string &name)
{
    std::vector<std::pair<std::size_t, std::string>> near;
    const std::size_t most = std::max<std::size_t>(2, name.size() / 3);
    for (const Symbol &s : symbols) {
        if (s.name.size() > name.size() + most || name.size() > s.name.size() + most)
            continue;
        const std::size_t d = Distance(name, s.name);
        if (d <= most)
            near.emplace_back(d, s.name);
    }
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    std::string text;
    for (std::size_t i = 0; i < near.size() && i < 3 && near[i].first <= near[0].first + 1; ++i)
        text += (i == 0 ? "; did you mean " : ", ") + near[i].second;
    return text.empty() ? "" : text + "?";
}

std::optional<std::uint64_t> Number(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    std::size_t used = 0;
    try {
        const unsigned long long v = std::stoull(text, &used, 0);
        if (used == text.size() && text[0] != '-')
            return v;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

Found FindSymbol(const std::vector<Symbol> &symbols, const std::string &text)
{
    Found found;
    std::string name = text;
    std::uint64_t offset = 0;
    bool inside = false;
    // NAME[INDEX] or NAME+OFFSET
    if (!name.empty() && name.back() == ']') {
        const std::size_t open = name.rfind('[');
        const auto index = open == std::string::npos
                               ? std::nullopt
                               : Number(name.substr(open + 1, name.size() - open - 2));
        if (!index || *index > (1ull << 40)) {
            found.error = "'" + text + "': the index in [ ] must be a number of words";
            return found;
        }
        offset = 4 * *index;
        name.resize(open);
        inside = true;
    } else if (const std::size_t plus = name.rfind('+'); plus != std::string::npos && plus > 0) {
        const auto bytes = Number(name.substr(plus + 1));
        if (!bytes || *bytes > (1ull << 40)) {
            found.error = "'" + text + "': the offset after + must be a number of bytes";
            return found;
        }
        offset = *bytes;
        name.resize(plus);
        inside = true;
    }
    std::string file;
    if (const std::size_t colon = name.rfind(':'); colon != std::string::npos) {
        file = name.substr(0, colon);
        name = name.substr(colon + 1);
    }
    std::vector<const Symbol *> globals, locals;
    for (const Symbol &s : symbols) {
        if (s.name != name)
            continue;
        if (!file.empty()) {
            if (!s.global && s.file == file)
                locals.push_back(&s);
        } else {
            (s.global ? globals : locals).push_back(&s);
        }
    }
    const Symbol *symbol = !globals.empty()     ? globals.front()
                           : locals.size() == 1 ? locals.front()
                                                : nullptr;
    if (symbol == nullptr && locals.size() > 1) {
        found.error = name + " is ambiguous: it names";
        for (std::size_t i = 0; i < locals.size(); ++i)
            found.error += (i == 0                   ? " "
                            : i + 1 == locals.size() ? " and "
                                                     : ", ") +
                           (locals[i]->file.empty() ? "?" : locals[i]->file) + ":" + name;
        return found;
    }
    if (symbol == nullptr) {
        found.error =
            "no symbol " + (file.empty() ? name : file + ":" + name) + Closest(symbols, name);
        return found;
    }
    const std::uint64_t whole = symbol->size == 0 ? 4 : symbol->size;
    if (inside && offset >= whole) {
        found.error =
            text + " lies past the end of " + name + " (" + std::to_string(whole) + " bytes)";
        return found;
    }
    found.symbol = symbol;
    found.address = symbol->address + offset;
    found.size = inside ? std::min<std::uint64_t>(4, whole - offset) : whole;
    found.label = text;
    return found;
}

namespace {
bool Glob(const char *p, const char *s)
{
    for (; *p != '\0'; ++p, ++s) {
        if (*p == '*') {
            for (const char *t = s;; ++t) {
                if (Glob(p + 1, t))
                    return true;
                if (*t == '\0')
                    return false;
            }
        }
        if (*s == '\0' || (*p != '?' && *p != *s))
            return false;
    }
    return *s == '\0';
}
} // namespace

std::vector<const Symbol *> MatchingSymbols(const std::vector<Symbol> &symbols,
                                            const std::string &glob)
{
    std::vector<const Symbol *> found;
    for (const Symbol &s : symbols)
        if (s.kind != Symbol::Other && (glob.empty() || Glob(glob.c_str(), s.name.c_str())))
            found.push_back(&s);
    std::stable_sort(found.begin(), found.end(),
                     [](const Symbol *a, const Symbol *b) { return a->address < b->address; });
    return found;
}

std::vector<const Symbol *> SharingWords(const std::vector<Symbol> &symbols, std::uint64_t address,
                                         std::uint64_t size)
{
    const std::uint64_t first = address & ~std::uint64_t{3},
                        end = (address + size + 3) & ~std::uint64_t{3};
    std::vector<const Symbol *> sharing;
    for (const Symbol &s : symbols) {
        if (s.kind != Symbol::Object || s.size == 0)
            continue;
        const std::uint64_t sEnd = s.address + s.size;
        const bool inWords = s.address < end && sEnd > first;
        const bool holdsAll =
            s.address <= address && sEnd >= address + size; // itself, or its array
        if (inWords && !holdsAll)
            sharing.push_back(&s);
    }
    return sharing;
}

} // namespace image
