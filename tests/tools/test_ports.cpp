// The Linux port listing, against a small sysfs and /dev of our own making:
// a PC's built-in UART and its 31 empty ttyS nodes, a USB adapter, a USB CDC
// board, a platform UART, a virtual console and a pseudo-terminal.
#include "ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ =
            fs::temp_directory_path() /
            ("uartmem-ports-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(Sys() / "class" / "tty");
        fs::create_directories(Dev() / "serial" / "by-id");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path Sys() const { return root_ / "sys"; }
    fs::path Dev() const { return root_ / "dev"; }

    static void Write(const fs::path &file, const std::string &text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    }

    // A tty under /sys/class/tty, its device (when it has one) at `device`
    // under /sys/devices, as the kernel links them.
    fs::path Tty(const std::string &name, const std::string &device = "")
    {
        const fs::path devices = Sys() / "devices";
        const fs::path tty = devices / (device.empty() ? "virtual/tty" : device) / "tty" / name;
        fs::create_directories(tty);
        fs::create_directory_symlink(fs::relative(tty, Sys() / "class" / "tty"),
                                     Sys() / "class" / "tty" / name);
        if (!device.empty())
            fs::create_directory_symlink(fs::relative(devices / device, tty), tty / "device");
        return tty;
    }

    void UsbDevice(const std::string &at, const std::string &vendor, const std::string &product,
                   const std::string &maker, const std::string &name, const std::string &serial)
    {
        const fs::path d = Sys() / "devices" / at;
        Write(d / "idVendor", vendor);
        Write(d / "idProduct", product);
        Write(d / "manufacturer", maker);
        Write(d / "product", name);
        if (!serial.empty())
            Write(d / "serial", serial);
    }

    void ById(const std::string &link, const std::string &tty)
    {
        fs::create_symlink("../../" + tty, Dev() / "serial" / "by-id" / link);
    }

    std::vector<PortInfo> List() const { return ListPortsIn(Sys().string(), Dev().string()); }

private:
    fs::path root_;
};

TEST_F(FakeMachine, ListsRealUartsAndAdaptersByTheirStableNames)
{
    Write(Tty("ttyS0", "pnp0/00:04") / "type", "4");
    for (int i = 1; i < 32; ++i)
        Write(Tty("ttyS" + std::to_string(i), "platform/serial8250") / "type", "0");
    const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-2";
    UsbDevice(usb, "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
    Tty("ttyUSB0", usb + "/1-2:1.0/ttyUSB0");
    ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
    const std::string cdc = "pci0000:00/0000:00:14.0/usb1/1-3";
    UsbDevice(cdc, "2e8a", "000a", "Raspberry Pi", "Pico", "");
    Tty("ttyACM0", cdc + "/1-3:1.0");
    Tty("ttyAMA0", "platform/fe201000.serial");
    Tty("tty1");
    Tty("ptmx");

    const std::vector<PortInfo> ports = List();
    ASSERT_EQ(4u, ports.size());
    EXPECT_EQ("ttyACM0", ports[0].name);
    EXPECT_EQ("ttyACM0: Raspberry Pi Pico, USB 2e8a:000a", ports[0].details);
    EXPECT_EQ("ttyAMA0", ports[1].name);
    EXPECT_EQ("ttyAMA0: serial port", ports[1].details);
    EXPECT_EQ("ttyS0", ports[2].name);
    EXPECT_EQ("ttyS0: serial port", ports[2].details);
    EXPECT_EQ("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", ports[3].name);
    EXPECT_EQ("ttyUSB0: FTDI FT232R USB UART, serial A50285BI, USB 0403:6001", ports[3].details);
}

TEST_F(FakeMachine, AMachineWithoutPortsListsNone)
{
    Tty("tty0");
    EXPECT_TRUE(List().empty());
    EXPECT_TRUE(ListPortsIn((Sys() / "missing").string(), Dev().string()).empty());
}

} // namespace
