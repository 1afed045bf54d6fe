// UartOpen and UartPurge: the device path, what the port is given; the
// Open line a failed open prints (through OpenConnection, which words it).
#include "unit/fixture.h"

#include <cstring>

namespace {

using Port = Library;

// Port is the plain Library fixture, so unlike the memory tests nothing is open when a test
// starts; each opens the port its own way.
TEST_F(Port, OpensTheDevicePathForExclusiveSynchronousUse)
{
    EXPECT_EQ("", Printed([] { EXPECT_EQ(0, UartOpen("COM3", 115200, 8, 0, 0)); }));
    ASSERT_EQ(1u, port().opens.size());
    const fake::Open &o = port().opens[0];
    EXPECT_EQ("\\\\.\\COM3", o.path);
    // Read and write access together. The share mode of 0 below keeps any second open out, and
    // flags without FILE_FLAG_OVERLAPPED make each transfer block until it ends.
    EXPECT_EQ(0xC0000000u, o.access);
    EXPECT_EQ(0u, o.shareMode);
    EXPECT_EQ(nullptr, o.security);
    EXPECT_EQ(3u, o.creation);
    EXPECT_EQ(0x80u, o.flags);
    EXPECT_EQ(HANDLE(NULL), o.templateFile);
    EXPECT_EQ(fake::PORT, Held());
    EXPECT_EQ((std::vector<DWORD>{1024, 1024}), port().setupSizes);
}

TEST_F(Port, ChangesOnlyTheLineFormatAndWhatMakesTheLineBinary)
{
    ASSERT_EQ(0, UartOpen("COM3", 115200, 8, 0, 0));
    ASSERT_TRUE(port().applied.has_value());
    // The expectation starts from the fake's odd settings, so a field that the open resets without
    // need differs from what was read and fails the comparison.
    DCB expected = fake::Unusual();
    expected.BaudRate = 115200;
    expected.ByteSize = 8;
    expected.Parity = NOPARITY;
    expected.StopBits = ONESTOPBIT;
    // Records hold arbitrary bytes, zeros among them. Software flow control would swallow the XON
    // and XOFF values, fNull would drop zeros, and fAbortOnError would stop transfers after a line
    // error until it is cleared.
    expected.fBinary = 1;
    expected.fOutX = 0;
    expected.fInX = 0;
    expected.fNull = 0;
    expected.fErrorChar = 0;
    expected.fDsrSensitivity = 0;
    expected.fParity = 0;
    expected.fAbortOnError = 0;
    // Byte for byte: hardware handshake, DTR/RTS, characters, limits all as read.
    EXPECT_EQ(0, std::memcmp(&expected, &*port().applied, sizeof expected));
}

TEST_F(Port, TakesTheLowByteOfEachFormatArgument)
{
    // 0x107 gives 7 data bits, 0x202 parity 2 and 0x301 stop bits 1, while the baud rate is kept
    // whole.
    ASSERT_EQ(0, UartOpen("COM3", 57600, 0x107, 0x202, 0x301));
    EXPECT_EQ(57600u, port().applied->BaudRate);
    EXPECT_EQ(7, port().applied->ByteSize);
    EXPECT_EQ(2, port().applied->Parity);
    EXPECT_EQ(1, port().applied->StopBits);
}

// A read comes back with whatever has come, or with nothing after a second.
TEST_F(Port, BoundsEveryTransferToOneSecondOfSilence)
{
    ASSERT_EQ(0, UartOpen("COM3", 115200, 8, 0, 0));
    ASSERT_TRUE(port().timeouts.has_value());
    const COMMTIMEOUTS &t = *port().timeouts;
    // Windows gives this combination a special meaning: with both fields at MAXDWORD and a
    // constant between 0 and MAXDWORD, a read returns at once with what is queued, or waits up to
    // the constant for a first byte.
    EXPECT_EQ(MAXDWORD, t.ReadIntervalTimeout);
    EXPECT_EQ(MAXDWORD, t.ReadTotalTimeoutMultiplier);
    EXPECT_EQ(1000u, t.ReadTotalTimeoutConstant);
    // With no share per byte, a write gets the same 1000 ms whatever its length.
    EXPECT_EQ(0u, t.WriteTotalTimeoutMultiplier);
    EXPECT_EQ(1000u, t.WriteTotalTimeoutConstant);
}

TEST_F(Port, AFailedOpenPrintsThePathAndError)
{
    port().openResult = INVALID_HANDLE_VALUE;
    // 0: a driver that failed without saying why still failed.
    for (DWORD error : {2u, 5u, 0u}) {
        port().openError = error;
        EXPECT_EQ("Open \\\\.\\COM3 Err: " + std::to_string(error) + "\n",
                  Printed([] { EXPECT_EQ(-1, OpenConnection(nullptr, "COM3")); }));
        EXPECT_EQ(INVALID_HANDLE_VALUE, Held());
    }
    // One call for each attempt: a failed open is neither retried nor followed by any other call
    // on the port.
    EXPECT_EQ((std::vector<std::string>{"CreateFileA", "CreateFileA", "CreateFileA"}),
              port().calls);
}

TEST_F(Port, PrintsTheErrorNumberSigned)
{
    port().openResult = INVALID_HANDLE_VALUE;
    // The DWORD is printed as a signed 32-bit number, so all bits set reads as -1.
    port().openError = 0xFFFFFFFFu;
    EXPECT_EQ("Open \\\\.\\COM3 Err: -1\n", Printed([] { OpenConnection(nullptr, "COM3"); }));
}

TEST_F(Port, SucceedsWhenThePortRejectsTheSettings)
{
    // Refused settings don't fail the open: it prints nothing, returns 0 and keeps the handle.
    port().setStateOk = false;
    EXPECT_EQ("", Printed([] { EXPECT_EQ(0, UartOpen("COM3", 115200, 8, 0, 0)); }));
    EXPECT_EQ(fake::PORT, Held());
}

// A handle without line settings is no port (\\.\C:\x\file opens a file), and
// one without time-outs would hang on a silent target: both are closed.
TEST_F(Port, AHandleThatCantBeAPortIsClosedAndReported)
{
    for (bool getState : {false, true}) {
        fake::reset();
        port().getStateOk = getState;
        port().setTimeoutsOk = false;
        // The time-outs are set to fail in both rounds. Without line settings the open stops
        // earlier with error 1, so 87 appears only once the settings could be read.
        const DWORD error = getState ? 87 : 1;
        EXPECT_EQ("Open \\\\.\\COM3 Err: " + std::to_string(error) + "\n",
                  Printed([] { EXPECT_EQ(-1, OpenConnection(nullptr, "COM3")); }));
        EXPECT_EQ(INVALID_HANDLE_VALUE, Held());
        EXPECT_EQ((std::vector<HANDLE>{fake::PORT}), port().closed);
        // Closing the handle and printing both come after the failure, and either could overwrite
        // the last error.
        EXPECT_EQ(error, GetLastError()) << "the reason survives the print";
    }
}

TEST_F(Port, TheRecordForTheSettingsIsValidEvenWhenNoneWereRead)
{
    port().device = DCB{}; // a driver that reports all zeros
    ASSERT_EQ(0, UartOpen("COM3", 115200, 8, 0, 0));
    EXPECT_EQ(sizeof(DCB), port().applied->DCBlength);
    // Windows rejects a DCB whose XON and XOFF characters are equal, as they are in an all-zero
    // one, so the open must make them differ.
    EXPECT_NE(port().applied->XonChar, port().applied->XoffChar);
}

// Port names by length: what is opened, what is printed.
struct Name {
    const char *label;
    std::string name;
    // False means the name is refused before CreateFileA is reached.
    bool opens; // CreateFileA is called with \\.\ + name
    std::string printed;
};
void PrintTo(const Name &p, std::ostream *os)
{
    *os << p.label;
}

class PortNames : public Library, public ::testing::WithParamInterface<Name> {};

TEST_P(PortNames, OpenTheFullNameOrRefuseIt)
{
    port().openResult = INVALID_HANDLE_VALUE; // so every attempt prints its line
    const Name &n = GetParam();
    EXPECT_EQ(n.printed, Printed([&] { EXPECT_EQ(-1, OpenConnection(nullptr, n.name.c_str())); }));
    EXPECT_EQ(INVALID_HANDLE_VALUE, Held());
    // Checked with ASSERT because the path below is read from the first recorded open.
    ASSERT_EQ(n.opens ? 1u : 0u, port().opens.size());
    if (n.opens) {
        // A name that already starts with the device prefix is passed on as it is, not prefixed
        // twice.
        const bool prefixed = n.name.rfind("\\\\.\\", 0) == 0;
        EXPECT_EQ(prefixed ? n.name : "\\\\.\\" + n.name, port().opens[0].path);
    }
}

// 255 is the limit: with the 4 characters of the prefix and the terminating null it makes 260,
// which is MAX_PATH.
const std::string N11(11, 'a'), N255(255, 'b'), N256(256, 'c'), N5000(5000, 'd');

// Error 2 is what the fake reports when a test sets none. 206, the Windows code for a name that is
// too long, comes without an open, and even the 5000-character name is printed in full.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PortNames,
    ::testing::Values(Name{"Empty", "", true, "Open \\\\.\\ Err: 2\n"},
                      Name{"Eleven", N11, true, "Open \\\\.\\" + N11 + " Err: 2\n"},
                      Name{"WithItsPrefix", "\\\\.\\COM10", true, "Open \\\\.\\COM10 Err: 2\n"},
                      Name{"Longest", N255, true, "Open \\\\.\\" + N255 + " Err: 2\n"},
                      Name{"OneTooLong", N256, false, "Open \\\\.\\" + N256 + " Err: 206\n"},
                      Name{"FarTooLong", N5000, false, "Open \\\\.\\" + N5000 + " Err: 206\n"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(Port, ANullNameIsRefusedWithoutAnOpen)
{
    // 123 is the Windows code for an invalid name.
    EXPECT_EQ("Open \\\\.\\(null) Err: 123\n",
              Printed([] { EXPECT_EQ(-1, OpenConnection(nullptr, nullptr)); }));
    EXPECT_TRUE(port().calls.empty());
    EXPECT_EQ(INVALID_HANDLE_VALUE, Held());
}

TEST_F(Port, PurgeAbortsAndClearsBothWaysAndGivesTheResult)
{
    ASSERT_EQ(0, UartOpen("COM3", 115200, 8, 0, 0));
    // The open itself empties both queues.
    EXPECT_EQ((std::vector<DWORD>{0x0F}), port().purgeFlags);
    EXPECT_NE(0, UartPurge());
    UartClose();
    // After the close the purge still reaches PurgeComm, which is why three flag values are
    // recorded, and its failure comes back as 0.
    EXPECT_EQ(0, UartPurge());
    EXPECT_EQ((std::vector<DWORD>{0x0F, 0x0F, 0x0F}), port().purgeFlags);
}

} // namespace
