#include "target.h"

#include <algorithm>

namespace sim {

namespace {

std::uint32_t WordAt(const std::uint8_t *b)
{
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void PutWord(std::uint32_t w, std::uint8_t *b)
{
    for (std::size_t i = 0; i < 4; ++i)
        b[i] = static_cast<std::uint8_t>(w >> (8 * i));
}

} // namespace

Record Decode(const std::uint8_t *b)
{
    return {WordAt(b), WordAt(b + 4), WordAt(b + 8)};
}

RecordBytes Encode(const Record &r)
{
    RecordBytes b{};
    PutWord(r.code, &b[0]);
    PutWord(r.address, &b[4]);
    PutWord(r.data, &b[8]);
    return b;
}

std::vector<Reply> Target::Feed(const std::uint8_t *data, std::size_t length)
{
    std::vector<Reply> replies;
    while (length > 0) {
        const std::size_t take = std::min(length, UARTMEM_RECORD_SIZE - pendingLength_);
        std::copy_n(data, take, pending_ + pendingLength_);
        pendingLength_ += take;
        data += take;
        length -= take;
        if (pendingLength_ < UARTMEM_RECORD_SIZE)
            break;
        pendingLength_ = 0;
        const Record r = Decode(pending_);
        if (keep_)
            received_.push_back(r);
        Reply reply = Handle(r);
        if (!reply.bytes.empty())
            replies.push_back(std::move(reply));
    }
    return replies;
}

Reply Target::Handle(const Record &r)
{
    if (r.code == UARTMEM_CMD_WRITE) {
        if (!faults_.readOnly)
            Store(r.address, r.data);
        return {};
    }
    if (r.code != UARTMEM_CMD_READ)
        return {};
    ++reads_;
    const auto now = [this](unsigned every) { return every != 0 && reads_ % every == 0; };
    if (now(faults_.silentEvery) || std::find(faults_.refused.begin(), faults_.refused.end(),
                                              r.address) != faults_.refused.end())
        return {};
    const std::uint32_t address = now(faults_.wrongAddressEvery) ? ~r.address : r.address;
    const RecordBytes encoded = Encode({faults_.replyCode, address, Load(r.address)});
    if (std::find(counters_.begin(), counters_.end(), r.address) != counters_.end())
        Store(r.address, Load(r.address) + 1);
    Reply reply{Bytes(encoded.begin(), encoded.end())};
    if (now(faults_.dropEvery))
        reply.bytes.erase(reply.bytes.begin() + 6); // a byte of the address: the reply comes short
    const auto before = [&reply](const std::uint8_t *first, const std::uint8_t *last) {
        Bytes both(first, last);
        both.insert(both.end(), reply.bytes.begin(), reply.bytes.end());
        reply.bytes = std::move(both);
    };
    if (now(faults_.doubleEvery)) {
        const RecordBytes other = Encode({faults_.replyCode, ~r.address, Load(~r.address)});
        before(other.data(), other.data() + other.size());
    }
    if (now(faults_.strayEvery)) {
        const auto *banner = reinterpret_cast<const std::uint8_t *>(STRAY);
        before(banner, banner + sizeof STRAY - 1);
    }
    if (now(faults_.lateEvery))
        reply.lateMs = faults_.lateMs;
    return reply;
}

std::uint32_t Target::Load(std::uint32_t address) const
{
    const auto it = memory_.find(address);
    return it == memory_.end() ? fill_ : it->second;
}

void Target::Store(std::uint32_t address, std::uint32_t value)
{
    memory_[address] = value;
}

void Target::LoadImage(std::uint32_t address, const Bytes &image)
{
    for (std::size_t at = 0; at < image.size(); at += 4, address += 4) {
        std::uint8_t word[4];
        PutWord(fill_, word);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at),
                    std::min<std::size_t>(4, image.size() - at), word);
        Store(address, WordAt(word));
    }
}

} // namespace sim
