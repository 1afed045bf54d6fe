#include "names.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace svd {

namespace {

char Folded(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool StartsWith(const std::string &name, const std::string &prefix)
{
    return name.size() > prefix.size() && SameName(name.substr(0, prefix.size()), prefix);
}

// Edits from a to b, case aside: a character put in, taken out, changed,
// or two swapped (the commonest slip of all: IRD for IDR).
std::size_t Distance(const std::string &a, const std::string &b)
{
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = Folded(a[i - 1]) == Folded(b[j - 1]);
            d[i][j] =
                std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && Folded(a[i - 1]) == Folded(b[j - 2]) &&
                Folded(a[i - 2]) == Folded(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

} // namespace

bool SameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Folded(a[i]) != Folded(b[i]))
            return false;
    return true;
}

const Register *FindRegister(const Device &device, const std::string &name)
{
    for (const Register &r : device.registers)
        if (SameName(r.name, name))
            return &r;
    return nullptr;
}

std::vector<const Register *> FindGroup(const Device &device, const std::string &name)
{
    std::vector<const Register *> found;
    const std::string prefix = name + ".";
    for (const Register &r : device.registers)
        if (StartsWith(r.name, prefix))
            found.push_back(&r);
    return found;
}

std::optional<FieldOf> FindField(const Device &device, const std::string &name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    const Register *r = FindRegister(device, name.substr(0, dot));
    if (r == nullptr)
        return std::nullopt;
    for (const Field &f : r->layout->fields)
        if (SameName(f.name, name.substr(dot + 1)))
            return FieldOf{r, &f};
    return std::nullopt;
}

bool GlobMatches(const std::string &pattern, const std::string &name)
{
    // The usual two-pointer match: on a mismatch, let the last * take one more.
    std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || Folded(pattern[p]) == Folded(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::vector<const Register *> Matching(const Device &device, const std::string &pattern)
{
    // A plain word is looked for anywhere in the name, as grep would.
    const std::string glob =
        pattern.find_first_of("*?") == std::string::npos ? "*" + pattern + "*" : pattern;
    std::vector<const Register *> found;
    for (const Register &r : device.registers)
        if (GlobMatches(glob, r.name))
            found.push_back(&r);
    return found;
}

std::vector<std::string> Closest(const Device &device, const std::string &name)
{
    std::set<std::string> candidates;
    for (const Register &r : device.registers) {
        candidates.insert(r.name);
        for (std::size_t dot = r.name.find('.'); dot != std::string::npos;
             dot = r.name.find('.', dot + 1))
            candidates.insert(r.name.substr(0, dot));
    }
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        if (const Register *r = FindRegister(device, name.substr(0, dot)))
            for (const Field &f : r->layout->fields)
                candidates.insert(r->name + "." + f.name);
    const std::size_t most = std::max<std::size_t>(2, name.size() / 3);
    std::vector<std::pair<std::size_t, std::string>> near;
    for (const std::string &c : candidates) {
        // Far longer or shorter names can't be near: skip the work.
        if (c.size() > name.size() + most || name.size() > c.size() + most)
            continue;
        const std::size_t d = Distance(name, c);
        // The name itself is no suggestion (a group typed where a register
        // is wanted).
        if (d <= most && !SameName(c, name))
            near.emplace_back(d, c);
    }
    std::sort(near.begin(), near.end());
    // Only those about as near as the nearest: one slip is a better guess
    // than three.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < near.size() && i < 3 && near[i].first <= near[0].first + 1; ++i)
        names.push_back(near[i].second);
    // Nothing near: a name cut short (GPIOB.PINCF) is the start of the ones meant.
    if (names.empty())
        for (const std::string &c : candidates)
            if (StartsWith(c, name) && names.size() < 3)
                names.push_back(c);
    return names;
}

} // namespace svd
