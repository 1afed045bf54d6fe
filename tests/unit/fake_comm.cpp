#include "unit/fake_comm.h"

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

BOOL Fail(DWORD error)
{
    state().lastError = error;
    return 0;
}

bool Valid(HANDLE h)
{
    return h != NULL && h != INVALID_HANDLE_VALUE && h == state().open;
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
        fake::Fail(state().openError);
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
        return fake::Fail(ERROR_INVALID_HANDLE);
    state().open = NULL;
    return state().closeResult ? state().closeResult : fake::Fail(ERROR_GEN_FAILURE);
}

BOOL ReadFile(HANDLE handle, void *buffer, DWORD count, DWORD *moved, void *)
{
    state().calls.push_back("ReadFile");
    state().readCounts.push_back(count);
    *moved = 0;
    if (!fake::Valid(handle))
        return fake::Fail(ERROR_INVALID_HANDLE);
    if (state().reads.empty())
        return 1;
    fake::Step &step = state().reads.front();
    const DWORD n = std::min<DWORD>(count, static_cast<DWORD>(step.bytes.size()));
    std::copy_n(step.bytes.begin(), n, static_cast<std::uint8_t *>(buffer));
    step.bytes.erase(step.bytes.begin(), step.bytes.begin() + n);
    const bool ok = step.ok;
    const DWORD error = step.error;
    if (step.bytes.empty())
        state().reads.pop_front();
    if (!ok)
        return fake::Fail(error);
    *moved = n;
    return 1;
}

BOOL WriteFile(HANDLE handle, const void *buffer, DWORD count, DWORD *moved, void *)
{
    state().calls.push_back("WriteFile");
    state().writeCounts.push_back(count);
    *moved = 0;
    if (!fake::Valid(handle))
        return fake::Fail(ERROR_INVALID_HANDLE);
    fake::Step step;
    if (!state().writes.empty()) {
        step = state().writes.front();
        state().writes.pop_front();
    }
    if (!step.ok)
        return fake::Fail(step.error);
    const DWORD n = std::min(count, step.accept);
    const auto *bytes = static_cast<const std::uint8_t *>(buffer);
    state().written.insert(state().written.end(), bytes, bytes + n);
    *moved = n;
    return 1;
}

BOOL SetupComm(HANDLE handle, DWORD inQueue, DWORD outQueue)
{
    state().calls.push_back("SetupComm");
    state().setupSizes = {inQueue, outQueue};
    return fake::Valid(handle) ? 1 : fake::Fail(ERROR_INVALID_HANDLE);
}

BOOL GetCommState(HANDLE handle, DCB *dcb)
{
    state().calls.push_back("GetCommState");
    if (!fake::Valid(handle) || !state().getStateOk)
        return fake::Fail(ERROR_INVALID_HANDLE);
    *dcb = state().device;
    return 1;
}

BOOL SetCommState(HANDLE handle, DCB *dcb)
{
    state().calls.push_back("SetCommState");
    state().applied = *dcb;
    return fake::Valid(handle) && state().setStateOk ? 1 : fake::Fail(ERROR_INVALID_PARAMETER);
}

BOOL SetCommTimeouts(HANDLE handle, COMMTIMEOUTS *timeouts)
{
    state().calls.push_back("SetCommTimeouts");
    state().timeouts = *timeouts;
    return fake::Valid(handle) ? 1 : fake::Fail(ERROR_INVALID_HANDLE);
}

BOOL PurgeComm(HANDLE handle, DWORD flags)
{
    state().calls.push_back("PurgeComm");
    state().purgeFlags.push_back(flags);
    return fake::Valid(handle) ? 1 : fake::Fail(ERROR_INVALID_HANDLE);
}

DWORD GetLastError()
{
    return state().lastError;
}
