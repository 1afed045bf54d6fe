// The window engine's one state: the reads in order, from the outcomes not
// yet given to those only added, and when the writes sent have left.
//
//   ring       reads, oldest first: DONE (outcome ready), HELD (replies
//              taken, not yet vouched for: one, or a run of them when
//              replies could not vouch), SENT (awaiting a reply), ADDED (for
//              the next send).
//   outgoing   the records of the next send, reads and writes in order.
//   writeGone  when each write still taking room has left, at the line's
//              rate (writesTakeRoom only), oldest first.
//   departureNs  when everything sent so far has left the host.
//   oldestDueNs  the bound of the oldest SENT read's reply, set as it
//              became the oldest (as the serial layer sets a reply's).
//   lastBytesNs  when bytes were last seen come: a reply taken, or some
//              waiting (bytesLeft).
//   replyCode  the code of the last reply taken in step (replyCodeSeen),
//              forgotten when one carries another.
#include "serial/window.h"

#include "ports/port.h"
#include "serial/received.h"
#include "serial/timing.h"

namespace {

enum class Stage : unsigned char { DONE, HELD, SENT, ADDED };

struct Entry {
    std::uint32_t tag;
    std::uint32_t address;
    Stage stage;
    UartReply how;
    MemoryCommand whole;
    std::uint64_t dueNs; // a bound after its request left (SENT)
};

constexpr std::int32_t RING = 2 * WINDOW_LIMIT;

struct Window {
    WindowRules rules;
    Entry ring[RING];
    std::int32_t head, count;
    MemoryCommand outgoing[WINDOW_LIMIT];
    std::int32_t outgoingCount;
    std::uint64_t writeGone[WINDOW_LIMIT];
    std::int32_t writeHead, writeCount;
    std::uint64_t departureNs;
    std::uint64_t oldestDueNs;
    std::uint64_t lastBytesNs;
    bool bytesLeft; // some were waiting at the last look, fewer than a reply
    std::uint32_t replyCode;
    bool replyCodeSeen;
};

Window w = {};

Entry &At(std::int32_t i)
{
    return w.ring[(w.head + i) % RING];
}

// The index of the first entry at stage, from `from` on; w.count if none.
std::int32_t Find(Stage stage, std::int32_t from = 0)
{
    std::int32_t i = from;
    while (i < w.count && At(i).stage != stage)
        ++i;
    return i;
}

std::int32_t CountAt(Stage stage)
{
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < w.count; ++i)
        n += At(i).stage == stage;
    return n;
}

std::uint64_t BoundFrom(std::uint64_t startNs)
{
    const std::uint64_t now = UartNowNs();
    return (startNs > now ? startNs : now) + UART_TIMEOUT_MS * NS_PER_MS;
}

// Writes whose time on the line has passed free their places.
void ForgetGoneWrites()
{
    const std::uint64_t now = UartNowNs();
    while (w.writeCount > 0 && w.writeGone[w.writeHead] <= now) {
        w.writeHead = (w.writeHead + 1) % WINDOW_LIMIT;
        --w.writeCount;
    }
}

void Fail(Entry &e, UartReply how)
{
    e.stage = Stage::DONE;
    e.how = how;
}

// Every reply taken or awaited fails: the line no longer shows whose the
// bytes are.
void FailAll(UartReply how)
{
    for (std::int32_t i = 0; i < w.count; ++i)
        if (At(i).stage == Stage::HELD || At(i).stage == Stage::SENT)
            Fail(At(i), how);
}

// The driver saw a line error: every reply not yet given may hold the bad
// byte (the wire has no check, and the driver doesn't say which).
void FailUngiven()
{
    for (std::int32_t i = 0; i < w.count; ++i)
        if (At(i).stage == Stage::HELD || At(i).stage == Stage::SENT ||
            (At(i).stage == Stage::DONE && At(i).how == UART_REPLY_OK))
            Fail(At(i), UART_REPLY_LINE_ERROR);
}

constexpr DWORD LINE_ERRORS = CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_RXOVER | CE_BREAK;

// Asks the port for its line errors and what is waiting: false when the
// call failed (the port has gone). A line error fails what isn't given.
bool LookAtPort(DWORD *waiting)
{
    DWORD errors = 0;
    COMSTAT status = {};
    if (!ReceivedLook(&errors, &status)) {
        TimingReadFailed();
        FailAll(UART_REPLY_CALL_FAILED);
        return false;
    }
    if ((errors & LINE_ERRORS) != 0) {
        TimingReadFailed();
        FailUngiven();
    }
    // The port's queue, and what the serial layer's last read took ahead.
    *waiting = status.cbInQue + static_cast<DWORD>(ReceivedCount());
    return true;
}

// The replies held are handed on: nothing can come to say otherwise.
void HandOnHeld()
{
    for (std::int32_t i = Find(Stage::HELD); i < w.count; i = Find(Stage::HELD, i + 1))
        At(i).stage = Stage::DONE;
}

// The reply's 12 bytes as they came on the wire.
void WireBytes(const MemoryCommand &whole, unsigned char *bytes)
{
    const std::uint32_t words[3] = {whole.code, whole.address, whole.data};
    for (int i = 0; i < UARTMEM_RECORD_SIZE; ++i)
        bytes[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
}

// Whether a reply that shows its address in place could still be out of
// step by a slip of one to three bytes (the reply before it short, or with
// a stray byte inside): its address would then also show where the slip
// moved it from, as it does in 0x18181818's reply, where every byte is the
// same. Such a reply vouches for nothing: a word short of its last byte
// would take its first.
bool SlipWouldShowAddress(const MemoryCommand &whole)
{
    unsigned char b[UARTMEM_RECORD_SIZE];
    WireBytes(whole, b);
    for (int at = 1; at <= 7; ++at) {
        const std::uint32_t there = static_cast<std::uint32_t>(b[at]) |
                                    static_cast<std::uint32_t>(b[at + 1]) << 8 |
                                    static_cast<std::uint32_t>(b[at + 2]) << 16 |
                                    static_cast<std::uint32_t>(b[at + 3]) << 24;
        if (at != 4 && there == whole.address)
            return true;
    }
    return false;
}

// Whether the last reply held shows its address where a slip would too.
bool LastHeldCouldBeSlipped()
{
    for (std::int32_t i = w.count - 1; i >= 0; --i)
        if (At(i).stage == Stage::HELD)
            return SlipWouldShowAddress(At(i).whole);
    return false;
}

// Entry i's reply came whole, its address in place: the replies held
// before it are vouched for by it, unless a slip could have left its
// address in place too; it is held in turn.
void Accept(std::int32_t i, const MemoryCommand &whole)
{
    if (!SlipWouldShowAddress(whole))
        HandOnHeld();
    At(i).stage = Stage::HELD;
    At(i).how = UART_REPLY_OK;
    At(i).whole = whole;
    w.replyCode = whole.code;
    w.replyCodeSeen = true;
    w.lastBytesNs = UartNowNs();
    if (Find(Stage::SENT) == w.count) {
        // The line has carried everything: as fast as it really is.
        const std::uint64_t now = UartNowNs();
        if (w.departureNs > now)
            w.departureNs = now;
    }
    w.oldestDueNs = BoundFrom(w.departureNs);
}

// The serial layer took the line for out of step (or is to be told a read
// failed): it is in step, with the reads behind entry i still in flight.
void InStepAfter(std::int32_t i)
{
    TimingReadFailed();
    TimingQuiet();
    std::int32_t behind = 0;
    for (std::int32_t k = i + 1; k < w.count; ++k)
        behind += At(k).stage == Stage::SENT;
    if (behind == 0)
        TimingReplyTaken();
    else
        TimingQueued(UartNowNs(), 0, behind);
}

// The reply that came in place of entry `oldest`'s answers entry j behind
// it: the reads between were refused. The serial layer took the reply for
// a slip; the line is in step, with the reads behind j still in flight.
void SkipTo(std::int32_t oldest, std::int32_t j, const MemoryCommand &whole)
{
    for (std::int32_t k = oldest; k < j; ++k)
        Fail(At(k), UART_REPLY_LATE);
    InStepAfter(j);
    Accept(j, whole);
}

// Whether a reply carries the code of the last one taken in step (any,
// before one has come): a target's replies carry one code, and bytes out
// of step put part of another field there. Under serve's rules, where a
// read may go unanswered, 12 bytes out of step, a stray burst ahead of
// them say, can show the address of the read they are taken for, or of a
// later one (0x20002000's reply two bytes on shows 0x20000000), and only
// the code shows them for what they are. The library's own reads are all
// answered; it examines no code.
bool CodeInStep(const MemoryCommand &whole)
{
    return !w.replyCodeSeen || whole.code == w.replyCode;
}

// Takes the oldest awaited reply (waiting within its bound).
void TakeOne(std::int32_t oldest)
{
    Entry &e = At(oldest);
    std::uint32_t word = 0;
    MemoryCommand whole = {};
    const UartReply r = UartTakeReply(e.address, &word, &whole);
    const bool inStep = !w.rules.skipRefused || CodeInStep(whole);
    if (r == UART_REPLY_OK && inStep) {
        Accept(oldest, whole);
        return;
    }
    if (r == UART_REPLY_OK) {
        // Which of the two codes was out of step the line can't say.
        w.replyCodeSeen = false;
        TimingReadFailed();
        FailAll(UART_REPLY_MISS);
        return;
    }
    if (r == UART_REPLY_MISS && w.rules.skipRefused && inStep) {
        for (std::int32_t j = Find(Stage::SENT, oldest + 1); j < w.count;
             j = Find(Stage::SENT, j + 1))
            if (At(j).address == whole.address) {
                SkipTo(oldest, j, whole);
                return;
            }
    }
    FailAll(r);
}

// Takes the oldest awaited reply, waiting for it, and those behind it that
// the same reads brought whole: they cost no call, and the window then
// refills once for them all.
void TakeAllCome(std::int32_t oldest)
{
    TakeOne(oldest);
    for (std::int32_t next = Find(Stage::SENT); next < w.count && UartRepliesWaiting() > 0;
         next = Find(Stage::SENT))
        TakeOne(next);
}

// The oldest awaited reply's bound has passed, with `waiting` bytes (fewer
// than a reply) there. With nothing of it waiting, those held before it are
// as a call's last: whole, and nothing came to say otherwise. With a read
// sent behind it whose own bound hasn't passed, nothing waiting shows it
// refused: it fails alone and the others stay in flight; true then. Part
// of a reply waiting may be the start of the one behind (sent just before
// the bound, or looked at late) or the rest of its own, short or late: the
// whole 12 bytes' address decides, as for any reply, so they are waited
// for within the bound of the read behind. Otherwise all awaited fail, the
// line to go quiet.
bool Overdue(std::int32_t oldest, DWORD waiting)
{
    if (waiting == 0)
        HandOnHeld();
    const std::int32_t next = Find(Stage::SENT, oldest + 1);
    if (w.rules.skipRefused && next < w.count && UartNowNs() < At(next).dueNs) {
        w.oldestDueNs = At(next).dueNs;
        if (waiting > 0)
            return false;
        Fail(At(oldest), UART_REPLY_LATE);
        InStepAfter(oldest);
        return true;
    }
    TimingReadFailed();
    FailAll(UART_REPLY_LATE);
    return false;
}

// When the replies held are handed on for the line's quiet behind them.
std::uint64_t HeldQuietAtNs()
{
    return w.lastBytesNs + UART_QUIET_MS * NS_PER_MS;
}

// Replies held, and the line quiet behind them for its guard: had one come
// short of a byte, the reply that made it whole would have brought the rest
// of its bytes by now; had one a byte too many, its last would be waiting.
// So they are as a call's last, and a read behind them that brings nothing
// (one refused) holds no one's words for its whole bound.
void HandOnHeldOnceQuiet(DWORD waiting)
{
    w.bytesLeft = waiting > 0;
    if (w.bytesLeft)
        w.lastBytesNs = UartNowNs();
    else if (UartNowNs() >= HeldQuietAtNs())
        HandOnHeld();
}

// Takes every reply whose bytes have arrived; the oldest fails once its
// bound has passed with its reply not all there. The line's errors are
// looked at before (what came while waiting) and after (what reading found,
// such as a network server's report in the stream) the replies are taken.
// False when the port's call failed.
bool TakeArrived()
{
    DWORD waiting = 0;
    if (!LookAtPort(&waiting))
        return false;
    if (waiting > 0 && !WindowBusy()) {
        ReceivedDiscard(); // no one's reply
        PortPurge(PURGE_RXCLEAR);
        return true;
    }
    bool took = false;
    for (std::int32_t oldest = Find(Stage::SENT); oldest < w.count; oldest = Find(Stage::SENT)) {
        // A reply's read takes whatever has come: replies behind it may now
        // lie whole in the serial layer, where no poll of the port sees them.
        if (waiting < UARTMEM_RECORD_SIZE && UartRepliesWaiting() > 0)
            waiting = UARTMEM_RECORD_SIZE;
        if (waiting < UARTMEM_RECORD_SIZE) {
            if (UartNowNs() < w.oldestDueNs)
                break;
            // Whether anything of it has come decides how it failed: asked
            // again, since the reads above may have taken bytes ahead.
            if (took && !LookAtPort(&waiting))
                return false;
            if (waiting >= UARTMEM_RECORD_SIZE)
                continue;
            if (!Overdue(oldest, waiting))
                break;
            continue;
        }
        waiting -= UARTMEM_RECORD_SIZE;
        TakeOne(oldest);
        took = true;
        if (At(oldest).stage == Stage::DONE && At(oldest).how == UART_REPLY_CALL_FAILED)
            return false;
    }
    if (took && !LookAtPort(&waiting))
        return false;
    if (waiting > 0 && Find(Stage::SENT) == w.count) {
        // Bytes that no read in flight will take, behind replies held: the
        // tail of one out of step (a byte too many inside it, or the replies
        // a slip moved along) or a stray after them; the wire can't say
        // which, so the held fail, and the line goes quiet.
        TimingReadFailed();
        FailAll(UART_REPLY_MISS);
        return true;
    }
    // Part of a reply waiting in the port's queue would keep the port
    // readable until the rest comes: taken in, it waits where the next
    // reply's read finds it.
    if (waiting > 0 && Find(Stage::SENT) < w.count && !UartTakeQueued()) {
        TimingReadFailed();
        FailAll(UART_REPLY_CALL_FAILED);
        return false;
    }
    HandOnHeldOnceQuiet(waiting);
    return true;
}

} // namespace

void WindowStart(const WindowRules &rules)
{
    w = Window{};
    w.rules = rules;
    if (w.rules.window < 1)
        w.rules.window = 1;
    if (w.rules.window > WINDOW_LIMIT)
        w.rules.window = WINDOW_LIMIT;
}

std::int32_t WindowRoom()
{
    std::int32_t used = CountAt(Stage::SENT) + CountAt(Stage::ADDED);
    if (w.rules.writesTakeRoom) {
        ForgetGoneWrites();
        used += w.writeCount + w.outgoingCount - CountAt(Stage::ADDED);
    }
    std::int32_t room = w.rules.window - used;
    if (room > RING - w.count)
        room = RING - w.count;
    if (room > WINDOW_LIMIT - w.outgoingCount)
        room = WINDOW_LIMIT - w.outgoingCount;
    return room > 0 ? room : 0;
}

bool WindowAdd(std::uint32_t tag, const MemoryCommand &record)
{
    const bool read = record.code == UARTMEM_CMD_READ;
    if (w.outgoingCount == WINDOW_LIMIT || ((read || w.rules.writesTakeRoom) && WindowRoom() == 0))
        return false;
    w.outgoing[w.outgoingCount++] = record;
    if (read) {
        Entry &e = At(w.count++);
        e = Entry{tag, record.address, Stage::ADDED, UART_REPLY_OK, MemoryCommand{}, 0};
    }
    return true;
}

std::int32_t WindowSend()
{
    if (w.outgoingCount == 0)
        return 0;
    const bool wasAwaiting = Find(Stage::SENT) < w.count;
    const std::uint64_t start = UartNowNs();
    std::int32_t sent = 0;
    const std::int32_t result = UartSend(w.outgoing, w.outgoingCount * UARTMEM_RECORD_SIZE, &sent);
    const std::uint64_t recordNs = TimingNanosPerByte() * UARTMEM_RECORD_SIZE;
    std::uint64_t leaves = w.departureNs > start ? w.departureNs : start;
    std::int32_t next = Find(Stage::ADDED);
    for (std::int32_t k = 0; k < w.outgoingCount; ++k) {
        // A request of which any byte went out is in flight.
        const bool went = k * UARTMEM_RECORD_SIZE < sent;
        if (went)
            leaves += recordNs;
        if (w.outgoing[k].code == UARTMEM_CMD_READ) {
            if (went) {
                At(next).stage = Stage::SENT;
                At(next).dueNs = leaves + UART_TIMEOUT_MS * NS_PER_MS;
            } else
                Fail(At(next), UART_REPLY_LATE);
            next = Find(Stage::ADDED, next + 1);
        } else if (went && w.rules.writesTakeRoom && w.writeCount < WINDOW_LIMIT) {
            w.writeGone[(w.writeHead + w.writeCount++) % WINDOW_LIMIT] = leaves;
        }
    }
    w.departureNs = leaves;
    w.outgoingCount = 0;
    if (!wasAwaiting)
        w.oldestDueNs = BoundFrom(w.departureNs);
    return result;
}

std::int32_t WindowTake(WindowReply *out, std::int32_t size, WindowTaking taking, bool more)
{
    const std::int32_t oldest = Find(Stage::SENT);
    bool portFailed = false;
    if (taking == WINDOW_ARRIVED)
        portFailed = !TakeArrived();
    else if (taking == WINDOW_WAIT_ONE && oldest < w.count && At(0).stage != Stage::DONE)
        TakeAllCome(oldest);
    // With nothing in flight behind them, replies held are as a call's last
    // when no more requests will follow, or none can: the ring is full.
    // Taking as they arrive, a last one that a slip would leave in place
    // waits for the line's quiet instead: a byte too many before it, or the
    // rest of its own reply, would come after it.
    if (Find(Stage::SENT) == w.count && (!more || w.count == RING) &&
        (taking == WINDOW_WAIT_ONE || !LastHeldCouldBeSlipped()))
        HandOnHeld();
    std::int32_t n = 0;
    while (n < size && w.count > 0 && At(0).stage == Stage::DONE) {
        const Entry &e = At(0);
        out[n++] = WindowReply{e.tag, e.address, e.how, e.whole};
        w.head = (w.head + 1) % RING;
        --w.count;
    }
    return portFailed ? -1 : n;
}

bool WindowBusy()
{
    return Find(Stage::SENT) < w.count || Find(Stage::HELD) < w.count;
}

std::int32_t WindowReads()
{
    return w.count;
}

std::int32_t WindowNextChangeMs()
{
    // A write gone already is room to use now: said as such, and forgotten
    // only where the room is asked for. Forgotten here, the room it freed
    // after a pass asked would go unused until some other change.
    const std::uint64_t now = UartNowNs();
    std::uint64_t at = 0;
    if (Find(Stage::SENT) < w.count)
        at = w.oldestDueNs;
    // With bytes left, the bound of the reply they begin decides instead.
    if (Find(Stage::HELD) < w.count && !w.bytesLeft && (at == 0 || HeldQuietAtNs() < at))
        at = HeldQuietAtNs();
    if (w.rules.writesTakeRoom && w.writeCount > 0 && (at == 0 || w.writeGone[w.writeHead] < at))
        at = w.writeGone[w.writeHead];
    if (at == 0)
        return -1;
    return at <= now ? 0 : static_cast<std::int32_t>((at - now + NS_PER_MS - 1) / NS_PER_MS);
}
