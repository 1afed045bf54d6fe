// A memory-only GDB stub for ARM M-profile targets: the target keeps
// running, so execution control and breakpoints are refused with an error
// (an empty "unsupported" reply would make gdb write breakpoint
// instructions into memory itself), and the registers are made up.
#include "gdb_packet.h"

#include "numbers.h"

#include <cstdio>
#include <cstdlib>

namespace gdb {

namespace {

const char HEX[] = "0123456789abcdef";

std::string Hex(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
    return out;
}

bool Unhex(const std::string &text, std::string &bytes)
{
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = tools::HexDigit(text[i]), lo = tools::HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += static_cast<char>(hi << 4 | lo);
    }
    return true;
}

// "ADDR,LEN" then what follows at *rest.
bool AddressLength(const std::string &text, std::uint32_t *address, std::uint32_t *length,
                   std::size_t *rest)
{
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos || comma == 0)
        return false;
    std::size_t end = text.find(':', comma);
    if (end == std::string::npos)
        end = text.size();
    char *stop = nullptr;
    const std::string a = text.substr(0, comma), l = text.substr(comma + 1, end - comma - 1);
    const unsigned long long av = std::strtoull(a.c_str(), &stop, 16);
    if (*stop != '\0' || av > 0xFFFFFFFFull)
        return false;
    const unsigned long long lv = std::strtoull(l.c_str(), &stop, 16);
    if (*stop != '\0' || l.empty() || lv > 0x100000ull || av + lv > 0x100000000ull)
        return false;
    *address = static_cast<std::uint32_t>(av);
    *length = static_cast<std::uint32_t>(lv);
    *rest = end;
    return true;
}

std::string Word(std::uint32_t w)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>(w >> (8 * i) & 0xFF);
    return Hex(bytes);
}

// The registers gdb is shown: r0-r12, sp, lr, pc, then xpsr as register 25,
// the numbering of gdb's own M-profile description.
const char TARGET_XML[] = "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                          "<target version=\"1.0\"><architecture>arm</architecture>"
                          "<feature name=\"org.gnu.gdb.arm.m-profile\">"
                          "<reg name=\"r0\" bitsize=\"32\"/><reg name=\"r1\" bitsize=\"32\"/>"
                          "<reg name=\"r2\" bitsize=\"32\"/><reg name=\"r3\" bitsize=\"32\"/>"
                          "<reg name=\"r4\" bitsize=\"32\"/><reg name=\"r5\" bitsize=\"32\"/>"
                          "<reg name=\"r6\" bitsize=\"32\"/><reg name=\"r7\" bitsize=\"32\"/>"
                          "<reg name=\"r8\" bitsize=\"32\"/><reg name=\"r9\" bitsize=\"32\"/>"
                          "<reg name=\"r10\" bitsize=\"32\"/><reg name=\"r11\" bitsize=\"32\"/>"
                          "<reg name=\"r12\" bitsize=\"32\"/>"
                          "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>"
                          "<reg name=\"lr\" bitsize=\"32\"/>"
                          "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>"
                          "<reg name=\"xpsr\" bitsize=\"32\" regnum=\"25\"/>"
                          "</feature></target>\n";

constexpr std::uint32_t XPSR_THUMB = 0x01000000;
constexpr std::uint32_t MAX_READ = 0x7D0; // fits the packet size we announce
// The M-profile's vector table offset register; the table is 128-byte aligned.
constexpr std::uint32_t VTOR = 0xE000ED08;
constexpr std::uint32_t VTOR_TABLE = 0xFFFFFF80;

bool Pending(const Memory &memory)
{
    return memory.pending && memory.pending();
}

// Where the vector table is: as VTOR names it, else (VTOR unreadable: a
// target without one, or outside the agent's ranges) at 0. Learnt once a
// connection, and said once. False while VTOR's read is pending.
bool VectorTable(Stub &stub, const Memory &memory)
{
    if (stub.tableKnown)
        return true;
    std::vector<std::uint32_t> vtor;
    char said[120];
    if (memory.read(VTOR, 1, vtor)) {
        stub.table = vtor[0] & VTOR_TABLE;
        std::snprintf(said, sizeof said,
                      "SP and PC from the vector table at 0x%08x that VTOR names", stub.table);
    } else if (Pending(memory)) {
        return false;
    } else {
        stub.table = 0;
        std::snprintf(said, sizeof said,
                      "VTOR (0x%08x) can't be read: SP and PC from the vector table at 0", VTOR);
    }
    stub.tableKnown = true;
    stub.said = said;
    return true;
}

// Made-up registers: all zero but SP and PC from the vector table.
bool Registers(Stub &stub, const Memory &memory, std::uint32_t regs[17])
{
    std::vector<std::uint32_t> vectors;
    if (!VectorTable(stub, memory) || !memory.read(stub.table, 2, vectors))
        return false;
    for (int i = 0; i < 17; ++i)
        regs[i] = 0;
    regs[13] = vectors[0];
    regs[15] = vectors[1] & ~1u;
    regs[16] = XPSR_THUMB;
    return true;
}

std::string Xfer(const std::string &packet)
{
    const std::string prefix = "qXfer:features:read:target.xml:";
    if (packet.compare(0, prefix.size(), prefix) != 0)
        return "E00";
    std::uint32_t offset = 0, length = 0;
    std::size_t rest = 0;
    if (!AddressLength(packet.substr(prefix.size()), &offset, &length, &rest))
        return "E00";
    const std::string xml = TARGET_XML;
    if (offset >= xml.size())
        return "l";
    const std::string part = xml.substr(offset, length);
    return (offset + part.size() >= xml.size() ? "l" : "m") + part;
}

// A packet body's checksum: the sum of its bytes, modulo 256.
unsigned Checksum(const std::string &body)
{
    unsigned sum = 0;
    for (unsigned char c : body)
        sum += c;
    return sum & 0xFF;
}

} // namespace

std::string Frame(const std::string &data)
{
    std::string body;
    for (char c : data) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            body += '}';
            body += static_cast<char>(c ^ 0x20);
        } else {
            body += c;
        }
    }
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", Checksum(body));
    return "$" + body + tail;
}

Incoming Take(std::string &buffer)
{
    Incoming in;
    while (!buffer.empty()) {
        const char c = buffer[0];
        if (c == '+' || c == '-' || c == 0x03) {
            buffer.erase(0, 1);
            in.kind = c == '+' ? Incoming::ACK : c == '-' ? Incoming::NACK : Incoming::INTERRUPT;
            return in;
        }
        if (c != '$') {
            buffer.erase(0, 1); // noise between packets
            continue;
        }
        const std::size_t hash = buffer.find('#');
        if ((hash == std::string::npos && buffer.size() > MAX_FRAME) ||
            (hash != std::string::npos && hash > MAX_FRAME)) {
            in.kind = Incoming::TOO_LONG;
            return in;
        }
        if (hash == std::string::npos || buffer.size() < hash + 3)
            return in;
        const std::string body = buffer.substr(1, hash - 1);
        const int hi = tools::HexDigit(buffer[hash + 1]), lo = tools::HexDigit(buffer[hash + 2]);
        buffer.erase(0, hash + 3);
        if (hi < 0 || lo < 0 || static_cast<unsigned>(hi << 4 | lo) != Checksum(body)) {
            in.kind = Incoming::BAD_PACKET;
            return in;
        }
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (body[i] == '}' && i + 1 < body.size())
                in.data += static_cast<char>(body[++i] ^ 0x20);
            else
                in.data += body[i];
        }
        in.kind = Incoming::PACKET;
        return in;
    }
    return in;
}

namespace {

// Bytes [address, address + length) from memory words, and written back by
// read-modify-write of the words it only partly covers.
bool ReadBytes(const Memory &memory, std::uint32_t address, std::uint32_t length,
               std::string &bytes)
{
    bytes.clear();
    if (length == 0)
        return true;
    const std::uint32_t first = address & ~3u;
    const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
    const std::uint32_t words = static_cast<std::uint32_t>((end - first + 3) / 4);
    std::vector<std::uint32_t> got;
    if (!memory.read(first, words, got))
        return false;
    for (std::uint64_t a = address; a < end; ++a) {
        const std::uint32_t w = got[static_cast<std::size_t>((a - first) / 4)];
        bytes += static_cast<char>(w >> (8 * (a % 4)) & 0xFF);
    }
    return true;
}

bool WriteBytes(const Memory &memory, std::uint32_t address, const std::string &bytes)
{
    if (bytes.empty())
        return true;
    const std::uint32_t first = address & ~3u;
    const std::uint64_t end = static_cast<std::uint64_t>(address) + bytes.size();
    const std::uint32_t words = static_cast<std::uint32_t>((end - first + 3) / 4);
    std::vector<std::uint32_t> out(words, 0);
    // Only the words the write covers in part are read first.
    const bool headPartial = address % 4 != 0 || bytes.size() < 4;
    const bool tailPartial = end % 4 != 0;
    std::vector<std::uint32_t> edge;
    if (headPartial) {
        if (!memory.read(first, 1, edge))
            return false;
        out[0] = edge[0];
    }
    if (tailPartial && (words > 1 || !headPartial)) {
        if (!memory.read(first + 4 * (words - 1), 1, edge))
            return false;
        out[words - 1] = edge[0];
    }
    for (std::uint64_t a = address; a < end; ++a) {
        std::uint32_t &w = out[static_cast<std::size_t>((a - first) / 4)];
        const unsigned shift = static_cast<unsigned>(8 * (a % 4));
        w = (w & ~(0xFFu << shift)) | static_cast<std::uint32_t>(static_cast<unsigned char>(
                                          bytes[static_cast<std::size_t>(a - address)]))
                                          << shift;
    }
    return memory.write(first, out);
}

} // namespace

namespace {

// Each packet's answer, by what it starts with.
using Handler = std::string (*)(Stub &stub, const std::string &packet, const Memory &memory);

std::string Stopped(Stub &, const std::string &, const Memory &)
{
    return "S05";
}

std::string Ok(Stub &, const std::string &, const Memory &)
{
    return "OK";
}

// The target keeps running: nothing here stops or steps it, and the
// registers shown are not the CPU's to change.
std::string Refused(Stub &, const std::string &, const Memory &)
{
    return "E01";
}

std::string Unsupported(Stub &, const std::string &, const Memory &)
{
    return ""; // gdb does without
}

std::string AllRegisters(Stub &stub, const std::string &, const Memory &memory)
{
    std::uint32_t regs[17];
    if (!Registers(stub, memory, regs))
        return "E01";
    std::string out;
    for (std::uint32_t r : regs)
        out += Word(r);
    return out;
}

std::string OneRegister(Stub &stub, const std::string &packet, const Memory &memory)
{
    const unsigned long n = std::strtoul(packet.c_str() + 1, nullptr, 16);
    std::uint32_t regs[17];
    if (!Registers(stub, memory, regs))
        return "E01";
    if (n < 16)
        return Word(regs[n]);
    if (n == 25)
        return Word(regs[16]);
    return "E00";
}

std::string ReadMemory(Stub &, const std::string &packet, const Memory &memory)
{
    std::uint32_t address = 0, length = 0;
    std::size_t rest = 0;
    if (!AddressLength(packet.substr(1), &address, &length, &rest) || rest != packet.size() - 1)
        return "E00";
    if (length > MAX_READ)
        length = MAX_READ;
    std::string bytes;
    return ReadBytes(memory, address, length, bytes) ? Hex(bytes) : "E01";
}

// M (hex) and X (binary).
std::string WriteMemory(Stub &stub, const std::string &packet, const Memory &memory)
{
    std::uint32_t address = 0, length = 0;
    std::size_t rest = 0;
    const std::string args = packet.substr(1);
    if (!AddressLength(args, &address, &length, &rest) || rest >= args.size())
        return "E00";
    std::string bytes = args.substr(rest + 1);
    if (packet[0] == 'M') {
        const std::string hex = bytes;
        if (!Unhex(hex, bytes))
            return "E00";
    }
    if (bytes.size() != length)
        return "E00";
    if (stub.readOnly)
        return "E01";
    return WriteBytes(memory, address, bytes) ? "OK" : "E01";
}

std::string Detach(Stub &stub, const std::string &packet, const Memory &)
{
    stub.detached = true;
    return packet == "k" ? "" : "OK";
}

std::string Supported(Stub &, const std::string &, const Memory &)
{
    char text[80];
    std::snprintf(text, sizeof text, "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+",
                  PACKET_SIZE);
    return text;
}

std::string NoAck(Stub &stub, const std::string &, const Memory &)
{
    stub.noAck = true;
    return "OK";
}

std::string Features(Stub &, const std::string &packet, const Memory &)
{
    return Xfer(packet);
}

std::string Attached(Stub &, const std::string &, const Memory &)
{
    return "1";
}

std::string Thread(Stub &, const std::string &, const Memory &)
{
    return "QC1";
}

std::string FirstThreads(Stub &, const std::string &, const Memory &)
{
    return "m1";
}

std::string LastThreads(Stub &, const std::string &, const Memory &)
{
    return "l";
}

struct Route {
    const char *start;
    bool whole; // the packet is exactly start, not only begins with it
    Handler handler;
};

// Checked in order: the first that fits answers.
const Route ROUTES[] = {
    {"?", false, Stopped},
    {"g", false, AllRegisters},
    {"p", false, OneRegister},
    {"G", false, Refused},
    {"P", false, Refused},
    {"m", false, ReadMemory},
    {"M", false, WriteMemory},
    {"X", false, WriteMemory},
    {"c", false, Refused},
    {"C", false, Refused},
    {"s", false, Refused},
    {"S", false, Refused},
    {"Z", false, Refused},
    {"z", false, Refused},
    {"H", false, Ok},
    {"T", false, Ok},
    {"D", false, Detach},
    {"k", false, Detach},
    {"qSupported", false, Supported},
    {"QStartNoAckMode", true, NoAck},
    {"qXfer:features:read:", false, Features},
    {"qAttached", true, Attached},
    {"qC", true, Thread},
    {"qfThreadInfo", true, FirstThreads},
    {"qsThreadInfo", true, LastThreads},
    {"qSymbol", false, Ok},
    {"vCont?", true, Unsupported},
    {"vCont", false, Refused},
    {"vKill", true, Detach},
};

} // namespace

std::string Answer(Stub &stub, const std::string &packet, const Memory &memory)
{
    for (const Route &route : ROUTES) {
        const bool fits = route.whole ? packet == route.start : packet.rfind(route.start, 0) == 0;
        if (fits)
            return route.handler(stub, packet, memory);
    }
    return ""; // not supported: gdb does without
}

} // namespace gdb
