// Each unit test starts from a freshly loaded library on a fresh fake port.
#ifndef UARTMEM_TESTS_FIXTURE_H
#define UARTMEM_TESTS_FIXTURE_H

#include "protocol/record.h"
#include "api/uartmem.h"
#include "measure.h"
#include "ports/comm/comm.h"
#include "serial/received.h"
#include "serial/uart.h"
#include "unit/fake_comm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

// Whether this run's devices read as on Windows, where a read waits for its
// whole count (UARTMEM_TEST_WINDOWS_READS=1): the same tests, on the other
// read path, but for those about a read's count.
inline bool WindowsReads()
{
    static const bool windows = [] {
        const char *v = std::getenv("UARTMEM_TEST_WINDOWS_READS");
        return v != nullptr && std::string(v) == "1";
    }();
    return windows;
}

class Library : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        UartReset();
        CommSetReadsWhatHasCome(!WindowsReads());
        SetMessagesPrinted(1);
    }

    // Opens COM3 as long before the test's start as an open's first record
    // waits, and forgets what the open did and left for the first exchange,
    // so a test sees only its own calls.
    void OpenPort()
    {
        fake::State &s = fake::state();
        const ULONGLONG start = s.now;
        s.now -= UARTMEM_GAP_MS(115200) + UART_GAP_MARGIN_MS;
        ASSERT_EQ(0, OpenConnection(nullptr, "COM3"));
        s.now = start;
        UartForgetOpen();
        s.calls.clear();
        s.readCounts.clear();
        s.writeCounts.clear();
        s.purgeFlags.clear();
    }

    fake::State &port() { return fake::state(); }
};

// The port held as the Windows calls see it: the device's handle while one
// is open, INVALID_HANDLE_VALUE after a failed open, else NULL.
inline HANDLE Held()
{
    return UartIsOpen() ? CommHandle() : PortOpenFailed() ? INVALID_HANDLE_VALUE : HANDLE(NULL);
}

// A record as it travels: three words, least significant byte first.
inline fake::Bytes Record(std::uint32_t code, std::uint32_t address, std::uint32_t data)
{
    fake::Bytes b;
    for (std::uint32_t word : {code, address, data})
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    return b;
}

#endif
