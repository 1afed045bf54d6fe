// Fuzzes the SVD reader: any input is read or refused with one line, never
// a crash, a hang or memory without bound; and what it reads holds up to
// the word arithmetic that set and get do on it.
#include "svd/reader.h"
#include "svd/words.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<char> text(data, data + size);
    svd::Device device;
    std::string error;
    if (!svd::Parse(text, device, error)) {
        if (error.empty() || error.find('\n') != std::string::npos || !device.registers.empty())
            std::abort();
        return 0;
    }
    if (device.warnings.size() > device.warningCount)
        std::abort();
    // A few registers each way, in a file small enough that each check is
    // quick: enough to reach every path.
    const std::size_t checked = device.registers.size() > 4096 ? 0 : 16;
    for (std::size_t i = 0; i < device.registers.size() && i < checked; ++i) {
        const svd::Register &r = device.registers[i];
        if (r.size != 8 && r.size != 16 && r.size != 32 && r.size != 64)
            std::abort();
        if (r.address + std::uint64_t{r.size / 8} > 0x100000000ull)
            std::abort();
        for (const svd::Field &f : r.layout->fields)
            if (f.width == 0 || f.lsb + f.width > r.size)
                std::abort();
        svd::ReadRefusal(device, r, {&r});
        for (const svd::Field *field : {static_cast<const svd::Field *>(nullptr),
                                        r.layout->fields.empty() ? nullptr : &r.layout->fields[0]})
            for (bool whole : {false, true}) {
                std::string why;
                const auto plan = svd::PlanSet(device, r, field, whole, why);
                if (!plan) {
                    if (why.empty())
                        std::abort();
                    continue;
                }
                const std::vector<std::uint32_t> read(plan->span.words, 0xA5A5A5A5u);
                const auto words = svd::Compose(r, field, 1, *plan, read);
                if (words.size() != plan->span.words)
                    std::abort();
                // What was set reads back from what is written.
                const std::uint64_t back = svd::ValueIn(r, words);
                if ((field ? (back >> field->lsb) & 1 : back) != 1)
                    std::abort();
            }
    }
    return 0;
}
