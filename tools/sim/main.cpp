// uartmem-sim: a target device on a pseudo-terminal (or an existing tty), for
// tests, demos, and host software written before the board exists.
#include "uartmem_version.h"
#include "command_line.h"
#include "files.h"
#include "numbers.h"
#include "serve.h"
#include "target.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <exception>
#include <pty.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>

namespace {

std::atomic<bool> stopRequested{false};

void RequestStop(int)
{
    stopRequested = true;
}

// A value option that takes decimal or 0x hex.
CLI::Validator WordValidator()
{
    return CLI::Validator(
        [](std::string &text) {
            return tools::ParseWord(text) ? std::string() : "not a 32-bit number: " + text;
        },
        "WORD");
}

// A file's bytes, or a line naming it and the reason.
bool ReadWhole(const std::string &file, sim::Bytes &bytes)
{
    std::vector<char> text;
    if (const int error = tools::ReadWholeFile(file, text)) {
        std::fprintf(stderr, "uartmem-sim: cannot read %s: %s\n", file.c_str(),
                     std::strerror(error));
        return false;
    }
    bytes.assign(text.begin(), text.end());
    return true;
}

// The exit code: 0 loaded, 1 a file that can't be read, 2 a spec that is wrong.
int LoadImages(sim::Target &target, const std::vector<std::string> &images)
{
    for (const std::string &spec : images) {
        const std::size_t at = spec.rfind('@');
        const auto address = at == std::string::npos ? std::nullopt
                                                     : tools::ParseWord(spec.substr(at + 1));
        if (!address) {
            return tools::UsageFailure("uartmem-sim", "--image wants FILE@ADDR, not " + spec);
        }
        sim::Bytes image;
        if (!ReadWhole(spec.substr(0, at), image))
            return 1;
        target.LoadImage(*address, image);
    }
    return 0;
}

// A real line, as the target's firmware sets its UART: raw, 115200 8N1.
bool SetUpDevice(int fd)
{
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

int Run(int argc, char **argv)
{
    CLI::App app{"uartmem-sim: a simulated target for uartmem on a pseudo-terminal.\n"
                 "Prints the port name to give the library, then serves until SIGINT or SIGTERM."};
    app.set_version_flag("--version", "uartmem-sim " UARTMEM_VERSION);

    std::string device, fill = "0", replyCode = "0", split;
    std::vector<std::string> images;
    sim::Pacing pacing;
    sim::Faults faults;
    bool log = false;
    app.add_option("--device", device, "serve this tty instead of a new pseudo-terminal");
    app.add_option("--fill", fill, "the word of memory never written")->check(WordValidator());
    app.add_option("--image", images, "preload FILE (little-endian words) at ADDR")
        ->type_name("FILE@ADDR");
    app.add_option("--reply-code", replyCode, "code word of every reply")->check(WordValidator());
    app.add_option("--split", split, "send each reply in pieces of these sizes")
        ->type_name("N,N,...");
    app.add_option("--gap-ms", pacing.gapMs, "pause between the pieces of a reply")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--delay-ms", pacing.delayMs, "pause before each reply")
        ->check(CLI::NonNegativeNumber);
    bool silent = false, wrongAddress = false;
    app.add_flag("--silent", silent, "never reply");
    app.add_option("--silent-every", faults.silentEvery, "leave every Nth read unanswered")
        ->check(CLI::PositiveNumber);
    app.add_flag("--wrong-address", wrongAddress, "reply for another address");
    app.add_option("--wrong-address-every", faults.wrongAddressEvery,
                   "answer every Nth read for another address")
        ->check(CLI::PositiveNumber);
    app.add_option("--drop-every", faults.dropEvery, "lose one byte of the reply to every Nth read")
        ->check(CLI::PositiveNumber);
    app.add_option("--late-every", faults.lateEvery, "answer every Nth read late")
        ->check(CLI::PositiveNumber);
    app.add_option("--late-ms", faults.lateMs, "how late --late-every answers")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--stray-every", faults.strayEvery,
                   "print a reset banner just before the reply to every Nth read")
        ->check(CLI::PositiveNumber);
    app.add_option("--double-every", faults.doubleEvery,
                   "answer every Nth read for another address, then for its own")
        ->check(CLI::PositiveNumber);
    std::vector<std::string> counters;
    app.add_option("--counter", counters,
                   "a word that counts up by one after each read of it, as a timer does")
        ->check(WordValidator())
        ->type_name("ADDR");
    std::vector<std::string> refused;
    app.add_option("--refuse", refused, "give no reply to reads of ADDR, as an agent refuses one")
        ->check(WordValidator())
        ->type_name("ADDR");
    app.add_flag("--read-only", faults.readOnly,
                 "take writes and ignore them, as ROM or locked flash does");
    app.add_option("--baud", pacing.baud,
                   "pace the line at this rate (8N1), both ways at once as a real line")
        ->check(CLI::PositiveNumber);
    app.add_option("--latency-ms", pacing.latencyMs,
                   "a USB adapter's latency timer: replies reach the host in packets of up to "
                   "62 bytes, when one is full or at the timer's next tick")
        ->check(CLI::PositiveNumber);
    app.add_option("--rx-buffer", pacing.rxBuffer,
                   "bytes the target's UART holds while it sends a reply: what arrives while "
                   "it is full is lost, and the target's count of 12 bytes a record slips")
        ->check(CLI::PositiveNumber);
    app.add_option("--resync-ms", pacing.resyncMs,
                   "a target that drops a part record after this much silence (so a record "
                   "torn by the host is not completed but lost)")
        ->check(CLI::PositiveNumber);
    app.add_flag("--log", log, "print each record received on standard error");
    if (const auto rc = tools::ParseCommandLine(app, "uartmem-sim", argc, argv))
        return *rc;

    if (!split.empty()) {
        std::stringstream parts(split);
        for (std::string piece; std::getline(parts, piece, ',');) {
            const auto n = tools::ParseWord(piece);
            if (!n || *n == 0) {
                return tools::UsageFailure("uartmem-sim", "--split wants sizes like 5,7, not " +
                                                              split);
            }
            pacing.split.push_back(*n);
        }
    }
    faults.replyCode = *tools::ParseWord(replyCode);
    if (silent)
        faults.silentEvery = 1;
    if (wrongAddress)
        faults.wrongAddressEvery = 1;
    for (const std::string &r : refused)
        faults.refused.push_back(*tools::ParseWord(r));
    sim::Target target(*tools::ParseWord(fill), faults, log);
    for (const std::string &c : counters)
        target.Count(*tools::ParseWord(c));
    if (const int rc = LoadImages(target, images))
        return rc;

    int fd = -1, keep = -1;
    std::string name;
    if (device.empty()) {
        // Hold the host's end too, so the line stays up between hosts. Its
        // settings are left as a new terminal has them: the host sets the line.
        char path[128];
        if (openpty(&fd, &keep, path, nullptr, nullptr) != 0) {
            std::perror("uartmem-sim: openpty");
            return 1;
        }
        name = std::string(path).rfind("/dev/", 0) == 0 ? path + 5 : path;
    } else {
        // Without O_NONBLOCK, an open waits for carrier on a line that has none.
        fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        const int error = fd < 0 ? errno : !isatty(fd) ? ENOTTY : SetUpDevice(fd) ? 0 : errno;
        if (error != 0) {
            std::fprintf(stderr, "uartmem-sim: cannot serve %s: %s\n", device.c_str(),
                         std::strerror(error));
            return 1;
        }
        name = device;
    }
    struct sigaction sa {};
    sa.sa_handler = RequestStop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Only now, with the handlers in place, may anyone be told the port.
    std::printf("%s\n", name.c_str());
    std::fflush(stdout);

    const sim::Ended ended =
        sim::Serve(fd, target, pacing, stopRequested, log ? stderr : nullptr, !device.empty());
    close(fd);
    if (keep >= 0)
        close(keep);
    if (ended == sim::Ended::HUNG_UP) {
        std::fprintf(stderr, "uartmem-sim: %s hung up\n", device.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "uartmem-sim: %s\n", e.what());
        return 1;
    }
}
