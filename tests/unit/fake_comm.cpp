#include "unit/fake_comm.h"

#include "protocol/record.h"

#include <algorithm>
#include <cstring>

namespace fake {

State &state()
{
    static State s;
    return s;
}

void reset()
{
    state() = State{};
    state().device = Unusual();
}

DCB Unusual()
{
    DCB d;
    std::memset(&d, 0, sizeof d);
    d.DCBlength = sizeof d;
    d.BaudRate = 9600;
    d.fBinary = 0;
    d.fParity = 1;
    d.fOutxCtsFlow = 1;
    d.fOutxDsrFlow = 1;
    d.fDtrControl = DTR_CONTROL_HANDSHAKE;
    d.fDsrSensitivity = 1;
    d.fTXContinueOnXoff = 1;
    d.fOutX = 1;
    d.fInX = 1;
    d.fErrorChar = 1;
    d.fNull = 1;
    d.fRtsControl = RTS_CONTROL_TOGGLE;
    d.fAbortOnError = 1;
    d.XonLim = 2048;
    d.XoffLim = 512;
    d.ByteSize = 7;
    d.Parity = EVENPARITY;
    d.StopBits = TWOSTOPBITS;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    d.ErrorChar = '?';
    d.EofChar = 0x1A;
    d.EvtChar = '\n';
    return d;
}

namespace {

BOOL FailCall(DWORD error)
{
    state().lastError = error;
    return 0;
}

bool Valid(HANDLE h)
{
    return h != NULL && h != INVALID_HANDLE_VALUE && h == state().open;
}

// The adapter's packet goes on to the input queue at `at`.
void SendPacket(ULONGLONG at)
{
    State &s = state();
    if (s.packet.empty())
        return;
    Arrival a{at, {}, STRAY, s.packetErrors};
    a.bytes.swap(s.packet);
    a.owners.swap(s.packetFrom);
    s.arrive.push_back(a);
    s.packetErrors = 0;
}

// When the next bytes reach the input queue: the next arrival, or the
// adapter's packet going on unfilled; 0 when nothing is on its way.
ULONGLONG NextArrival()
{
    const State &s = state();
    ULONGLONG next = 0;
    for (const Arrival &a : s.arrive)
        if (next == 0 || a.at < next)
            next = a.at;
    if (!s.packet.empty() && (next == 0 || s.packetDue < next))
        next = s.packetDue;
    return next;
}

// Moves the clock on, bringing in what has arrived by then.
void Advance(ULONGLONG to)
{
    State &s = state();
    s.now = std::max(s.now, to);
    if (!s.packet.empty() && s.packetDue <= s.now)
        SendPacket(s.packetDue);
    std::stable_sort(s.arrive.begin(), s.arrive.end(),
                     [](const Arrival &a, const Arrival &b) { return a.at < b.at; });
    while (!s.arrive.empty() && s.arrive.front().at <= s.now) {
        const Arrival &a = s.arrive.front();
        s.inbox.insert(s.inbox.end(), a.bytes.begin(), a.bytes.end());
        if (a.owners.size() == a.bytes.size())
            s.inboxFrom.insert(s.inboxFrom.end(), a.owners.begin(), a.owners.end());
        else
            s.inboxFrom.insert(s.inboxFrom.end(), a.bytes.size(), a.from);
        s.lineErrors |= a.errors;
        s.arrive.pop_front();
    }
}

// The target's reply to request `from` leaves the line at `at`: straight to
// the input queue, or into the adapter's packets.
void Deliver(ULONGLONG at, const Reply &reply, int from)
{
    State &s = state();
    if (s.adapter.packetBytes == 0) {
        s.arrive.push_back({at, reply.bytes, from, reply.errors});
        return;
    }
    if (!s.packet.empty() && s.packetDue <= at)
        SendPacket(s.packetDue);
    for (std::uint8_t b : reply.bytes) {
        if (s.packet.empty())
            s.packetDue = at + s.adapter.latencyMs;
        s.packet.push_back(b);
        s.packetFrom.push_back(from);
        s.packetErrors |= reply.errors;
        if (s.packet.size() == s.adapter.packetBytes)
            SendPacket(at);
    }
}

// A whole read request written: the target's next scripted reply is due.
void Written(const std::uint8_t *bytes, DWORD n)
{
    State &s = state();
    for (DWORD i = 0; i < n; ++i) {
        s.request.push_back(bytes[i]);
        if (s.request.size() < 12)
            continue;
        MemoryCommand record;
        std::memcpy(&record, s.request.data(), sizeof record);
        const bool read = record.code == UARTMEM_CMD_READ;
        // A target answers in turn: a late reply holds back those after it,
        // and each takes the line's time after the one before.
        if (read && !s.replies.empty()) {
            const ULONGLONG spaced = s.lastReplyAt == 0 ? 0 : s.lastReplyAt + s.replyGapMs;
            s.lastReplyAt = std::max(spaced, s.now + s.replies.front().afterMs);
            Deliver(s.lastReplyAt, s.replies.front(), s.readRequests);
            s.replies.pop_front();
        }
        if (read)
            s.requestAddress.push_back(record.address);
        s.readRequests += read;
        s.request.clear();
    }
}

DWORD TimeoutOf(bool reading)
{
    const COMMTIMEOUTS t = state().timeouts.value_or(COMMTIMEOUTS{});
    return reading ? t.ReadTotalTimeoutConstant : t.WriteTotalTimeoutConstant;
}

// How long a scripted call took: its whole time-out when it moved nothing,
// else its step's time, which the time-out cuts short.
ULONGLONG Took(DWORD moved, DWORD count, ULONGLONG ms, bool reading)
{
    const DWORD timeout = TimeoutOf(reading);
    if (moved == 0 && count > 0)
        return timeout;
    return timeout != 0 && ms > timeout ? timeout : ms;
}

// Whether the port's read bounds ask for whatever has come: back at the
// first bytes (at once when some are waiting).
bool WhatHasCome()
{
    const COMMTIMEOUTS t = state().timeouts.value_or(COMMTIMEOUTS{});
    return t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD;
}

// A Windows port with a total time-out: back once count bytes are in (or,
// asked for what has come, any), or when the time-out has passed with what
// came.
DWORD ReadFromLine(std::uint8_t *buffer, DWORD count)
{
    State &s = state();
    const ULONGLONG deadline = s.now + TimeoutOf(true);
    const std::size_t enough = WhatHasCome() ? std::min<std::size_t>(count, 1) : count;
    Advance(s.now);
    for (ULONGLONG next = NextArrival(); s.inbox.size() < enough && next != 0 && next <= deadline;
         next = NextArrival())
        Advance(next);
    if (s.inbox.size() < enough)
        Advance(deadline);
    const DWORD n = std::min<DWORD>(count, static_cast<DWORD>(s.inbox.size()));
    std::copy_n(s.inbox.begin(), n, buffer);
    s.readBytes.insert(s.readBytes.end(), s.inbox.begin(), s.inbox.begin() + n);
    s.inbox.erase(s.inbox.begin(), s.inbox.begin() + n);
    s.readFrom.insert(s.readFrom.end(), s.inboxFrom.begin(), s.inboxFrom.begin() + n);
    s.inboxFrom.erase(s.inboxFrom.begin(), s.inboxFrom.begin() + n);
    return n;
}

} // namespace

} // namespace fake

using fake::state;

HANDLE CreateFileA(const char *fileName, DWORD access, DWORD shareMode, void *security,
                   DWORD creation, DWORD flags, HANDLE templateFile)
{
    state().calls.push_back("CreateFileA");
    state().opens.push_back({fileName, access, shareMode, creation, flags, security, templateFile});
    if (state().openResult == INVALID_HANDLE_VALUE) {
        fake::FailCall(state().openError);
        return INVALID_HANDLE_VALUE;
    }
    state().open = state().openResult;
    return state().openResult;
}

BOOL CloseHandle(HANDLE handle)
{
    state().calls.push_back("CloseHandle");
    state().closed.push_back(handle);
    if (!fake::Valid(handle))
        return fake::FailCall(ERROR_INVALID_HANDLE);
    state().open = NULL;
    return state().closeResult ? state().closeResult : fake::FailCall(ERROR_GEN_FAILURE);
}

BOOL ReadFile(HANDLE handle, void *buffer, DWORD count, DWORD *moved, void *)
{
    fake::State &s = state();
    s.calls.push_back("ReadFile");
    s.readCounts.push_back(count);
    *moved = 0;
    struct Ended {
        DWORD *moved;
        ~Ended()
        {
            state().readEnds.push_back(state().now);
            state().readMoved.push_back(*moved);
        }
    } ended{moved};
    if (!fake::Valid(handle))
        return fake::FailCall(ERROR_INVALID_HANDLE);
    if (s.reads.empty()) {
        *moved = fake::ReadFromLine(static_cast<std::uint8_t *>(buffer), count);
        return 1;
    }
    fake::Step &step = s.reads.front();
    const DWORD n = std::min<DWORD>(count, static_cast<DWORD>(step.bytes.size()));
    std::copy_n(step.bytes.begin(), n, static_cast<std::uint8_t *>(buffer));
    step.bytes.erase(step.bytes.begin(), step.bytes.begin() + n);
    const bool ok = step.ok;
    const DWORD error = step.error;
    fake::Advance(s.now + fake::Took(n, count, step.ms, true));
    if (step.bytes.empty())
        s.reads.pop_front();
    if (!ok)
        return fake::FailCall(error);
    *moved = n;
    return 1;
}

BOOL WriteFile(HANDLE handle, const void *buffer, DWORD count, DWORD *moved, void *)
{
    fake::State &s = state();
    s.calls.push_back("WriteFile");
    s.writeCounts.push_back(count);
    *moved = 0;
    if (!fake::Valid(handle))
        return fake::FailCall(ERROR_INVALID_HANDLE);
    fake::Step step;
    if (!s.writes.empty()) {
        step = s.writes.front();
        s.writes.pop_front();
    }
    if (!step.ok)
        return fake::FailCall(step.error);
    const DWORD n = std::min(count, step.accept);
    const auto *bytes = static_cast<const std::uint8_t *>(buffer);
    s.written.insert(s.written.end(), bytes, bytes + n);
    fake::Advance(s.now + fake::Took(n, count, step.ms, false));
    fake::Written(bytes, n);
    *moved = n;
    return 1;
}

BOOL SetupComm(HANDLE handle, DWORD inQueue, DWORD outQueue)
{
    state().calls.push_back("SetupComm");
    state().setupSizes = {inQueue, outQueue};
    return fake::Valid(handle) ? 1 : fake::FailCall(ERROR_INVALID_HANDLE);
}

BOOL GetCommState(HANDLE handle, DCB *dcb)
{
    state().calls.push_back("GetCommState");
    if (!fake::Valid(handle))
        return fake::FailCall(ERROR_INVALID_HANDLE);
    if (!state().getStateOk)
        return fake::FailCall(1); // what a file gives: not a device that has line settings
    *dcb = state().device;
    return 1;
}

BOOL SetCommState(HANDLE handle, DCB *dcb)
{
    state().calls.push_back("SetCommState");
    state().applied = *dcb;
    return fake::Valid(handle) && state().setStateOk ? 1 : fake::FailCall(ERROR_INVALID_PARAMETER);
}

BOOL SetCommTimeouts(HANDLE handle, COMMTIMEOUTS *timeouts)
{
    state().calls.push_back("SetCommTimeouts");
    if (!fake::Valid(handle))
        return fake::FailCall(ERROR_INVALID_HANDLE);
    if (!state().setTimeoutsOk)
        return fake::FailCall(ERROR_INVALID_PARAMETER);
    state().timeouts = *timeouts;
    return 1;
}

BOOL PurgeComm(HANDLE handle, DWORD flags)
{
    fake::State &s = state();
    s.calls.push_back("PurgeComm");
    s.purgeFlags.push_back(flags);
    if (!fake::Valid(handle))
        return fake::FailCall(ERROR_INVALID_HANDLE);
    fake::Advance(s.now);
    if (flags & PURGE_RXCLEAR) {
        s.discarded.insert(s.discarded.end(), s.inbox.begin(), s.inbox.end());
        s.inbox.clear();
        s.inboxFrom.clear();
    }
    return 1;
}

BOOL ClearCommError(HANDLE handle, DWORD *errors, COMSTAT *status)
{
    fake::State &s = state();
    s.calls.push_back("ClearCommError");
    s.queueAsked.push_back(status != nullptr);
    if (!fake::Valid(handle))
        return fake::FailCall(ERROR_INVALID_HANDLE);
    fake::Advance(s.now);
    if (errors != nullptr)
        *errors = s.lineErrors;
    s.lineErrors = 0;
    if (status != nullptr) {
        *status = COMSTAT{};
        status->cbInQue = static_cast<DWORD>(s.inbox.size());
    }
    return 1;
}

DWORD GetLastError()
{
    return state().lastError;
}

void SetLastError(DWORD error)
{
    state().lastError = error;
}

ULONGLONG GetTickCount64()
{
    return state().now;
}

void Sleep(DWORD milliseconds)
{
    state().calls.push_back("Sleep");
    fake::Advance(state().now + milliseconds);
}

int PortDescriptor(HANDLE)
{
    return -1;
}
