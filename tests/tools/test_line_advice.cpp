// What the tool says of a port's USB adapter, from a small sysfs and /dev
// of our own making: an FTDI adapter whose driver took low latency (its
// timer reads 1) or refused it, a CDC board, a built-in UART.
#include "line_advice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class Adapters : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() /
                ("uartmem-advice-" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "sys" / "class" / "tty");
        fs::create_directories(root_ / "dev");
    }
    void TearDown() override { fs::remove_all(root_); }

    // A tty whose device sits at `device` under /sys/devices, bound to
    // `driver`, with a latency timer when latencyMs >= 0.
    void Tty(const std::string &name, const std::string &device, const std::string &driver,
             int latencyMs = -1)
    {
        const fs::path d = root_ / "sys" / "devices" / device;
        const fs::path tty = d / "tty" / name;
        fs::create_directories(tty);
        fs::create_directory_symlink(d, tty / "device");
        fs::create_directory_symlink(tty, root_ / "sys" / "class" / "tty" / name);
        const fs::path bound = root_ / "sys" / "bus" / "drivers" / driver;
        fs::create_directories(bound);
        fs::create_directory_symlink(bound, d / "driver");
        if (latencyMs >= 0)
            std::ofstream(d / "latency_timer") << latencyMs << "\n";
        std::ofstream(root_ / "dev" / name) << "";
    }
    std::string Advice(const std::string &port, std::int32_t baud, std::int32_t window) const
    {
        const std::string sys = (root_ / "sys").string(), dev = (root_ / "dev").string();
        return LineAdvice(port, FactsIn(sys, dev, port), baud, window);
    }

private:
    fs::path root_;
};

constexpr const char *FTDI_AT = "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0";

TEST_F(Adapters, AnFtdiTimerThatStayedHighIsSaidAtWindowOne)
{
    Tty("ttyUSB0", FTDI_AT, "ftdi_sio", 16);
    const std::string said = Advice("ttyUSB0", 115200, 1);
    EXPECT_NE(std::string::npos, said.find("latency timer is 16 ms")) << said;
    EXPECT_NE(std::string::npos, said.find("62 words a second")) << said;
    EXPECT_NE(std::string::npos,
              said.find("echo 1 > /sys/bus/usb-serial/devices/ttyUSB0/latency_timer"))
        << said;
    EXPECT_EQ("", Advice("ttyUSB0", 115200, 8)) << "a window hides most of it";
}

TEST_F(Adapters, PacketsAtAFastRateAskForAWindowOfTwelve)
{
    Tty("ttyUSB0", FTDI_AT, "ftdi_sio", 1); // low latency took
    Tty("ttyACM0", "pci0000:00/usb1/1-2/1-2:1.0", "cdc_acm");
    Tty("ttyS0", "pnp0/00:04", "serial");
    for (const char *usb : {"ttyUSB0", "ttyACM0"}) {
        const std::string said = Advice(usb, 921600, 8);
        EXPECT_NE(std::string::npos, said.find("-w 12 or more")) << usb << ": " << said;
        EXPECT_EQ(std::string::npos, said.find("latency timer")) << usb;
        EXPECT_EQ("", Advice(usb, 921600, 12)) << usb;
        EXPECT_EQ("", Advice(usb, 230400, 8)) << usb << ": packets keep up below 460800";
    }
    EXPECT_EQ("", Advice("ttyS0", 921600, 1)) << "a UART on the board's bus has no packets";
    EXPECT_EQ("", Advice("pts/9", 921600, 1)) << "no such port: nothing to say";
}

} // namespace
