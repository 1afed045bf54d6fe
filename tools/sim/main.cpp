// uartmem-sim: a target device on a pseudo-terminal (or an existing tty), for
// tests, demos, and host software written before the board exists.
#include "uartmem_version.h"
#include "adapters.h"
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
#include <memory>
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
        const auto address =
            at == std::string::npos ? std::nullopt : tools::ParseWord(spec.substr(at + 1));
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

// What the command line asks for, as given.
struct Options {
    std::string device, fill = "0", replyCode = "0", split, adapter;
    std::vector<std::string> images, counters, refused;
    sim::Pacing pacing;
    sim::Faults faults;
    bool silent = false, wrongAddress = false, log = false;
};

// The target's memory and its ways to misbehave.
void DeclareTarget(CLI::App &app, Options &o)
{
    app.add_option("--fill", o.fill, "the word of memory never written")->check(WordValidator());
    app.add_option("--image", o.images, "preload FILE (little-endian words) at ADDR")
        ->type_name("FILE@ADDR");
    app.add_option("--reply-code", o.replyCode, "code word of every reply")->check(WordValidator());
    app.add_flag("--silent", o.silent, "never reply");
    app.add_option("--silent-every", o.faults.silentEvery, "leave every Nth read unanswered")
        ->check(CLI::PositiveNumber);
    app.add_flag("--wrong-address", o.wrongAddress, "reply for another address");
    app.add_option("--wrong-address-every", o.faults.wrongAddressEvery,
                   "answer every Nth read for another address")
        ->check(CLI::PositiveNumber);
    app.add_option("--drop-every", o.faults.dropEvery,
                   "lose one byte of the reply to every Nth read")
        ->check(CLI::PositiveNumber);
    app.add_option("--late-every", o.faults.lateEvery, "answer every Nth read late")
        ->check(CLI::PositiveNumber);
    app.add_option("--late-ms", o.faults.lateMs, "how late --late-every answers")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--stray-every", o.faults.strayEvery,
                   "print a reset banner just before the reply to every Nth read")
        ->check(CLI::PositiveNumber);
    app.add_option("--double-every", o.faults.doubleEvery,
                   "answer every Nth read for another address, then for its own")
        ->check(CLI::PositiveNumber);
    app.add_option("--counter", o.counters,
                   "a word that counts up by one after each read of it, as a timer does")
        ->check(WordValidator())
        ->type_name("ADDR");
    app.add_option("--refuse", o.refused, "give no reply to reads of ADDR, as an agent refuses one")
        ->check(WordValidator())
        ->type_name("ADDR");
    app.add_flag("--read-only", o.faults.readOnly,
                 "take writes and ignore them, as ROM or locked flash does");
}

// The line: its rate, the adapter in between, the target's UART.
void DeclareLine(CLI::App &app, Options &o)
{
    app.add_option("--split", o.split, "send each reply in pieces of these sizes")
        ->type_name("N,N,...");
    app.add_option("--gap-ms", o.pacing.gapMs, "pause between the pieces of a reply")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--delay-ms", o.pacing.delayMs, "pause before each reply")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--baud", o.pacing.baud,
                   "pace the line at this rate (8N1), both ways at once as a real line")
        ->check(CLI::PositiveNumber);
    app.add_option("--latency-ms", o.pacing.latencyMs,
                   "a USB adapter's latency timer: replies reach the host in packets of up to "
                   "62 bytes, when one is full or at the timer's next tick")
        ->check(CLI::PositiveNumber);
    std::string names;
    for (std::size_t i = 0; i < sim::ADAPTER_COUNT; ++i)
        names += std::string(i ? "|" : "") + sim::ADAPTERS[i].name;
    app.add_option("--adapter", o.adapter,
                   "a USB adapter's packets, transfers and timer, as its Linux driver has them "
                   "(--latency-ms sets another timer)")
        ->type_name(names)
        ->check([](const std::string &name) {
            return sim::FindAdapter(name) ? std::string() : "no such adapter: " + name;
        });
    app.add_option("--rx-buffer", o.pacing.rxBuffer,
                   "bytes the target's UART holds while it sends a reply: what arrives while "
                   "it is full is lost, and the target's count of 12 bytes a record slips")
        ->check(CLI::PositiveNumber);
    app.add_option("--awake", o.pacing.awake,
                   "the most of a core the sim spends awake, rather than asleep, where the host "
                   "waits on it: to hand bytes over when they are due and see the host's as they "
                   "come, not a wake-up later (0: always asleep)")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    app.add_option("--resync-ms", o.pacing.resyncMs,
                   "a target that drops a part record after this much silence (so a record "
                   "torn by the host is not completed but lost)")
        ->check(CLI::PositiveNumber);
}

// The pacing the options make: pieces and the adapter's figures. 0, or the
// exit code for a usage error.
int MakePacing(Options &o)
{
    if (!o.split.empty()) {
        std::stringstream parts(o.split);
        for (std::string piece; std::getline(parts, piece, ',');) {
            const auto n = tools::ParseWord(piece);
            if (!n || *n == 0)
                return tools::UsageFailure("uartmem-sim",
                                           "--split wants sizes like 5,7, not " + o.split);
            o.pacing.split.push_back(*n);
        }
    }
    if (!o.adapter.empty())
        sim::Apply(*sim::FindAdapter(o.adapter), o.pacing);
    return 0;
}

// The target the options describe; 0, or the exit code.
int MakeTarget(Options &o, std::unique_ptr<sim::Target> &target)
{
    o.faults.replyCode = *tools::ParseWord(o.replyCode);
    if (o.silent)
        o.faults.silentEvery = 1;
    if (o.wrongAddress)
        o.faults.wrongAddressEvery = 1;
    for (const std::string &r : o.refused)
        o.faults.refused.push_back(*tools::ParseWord(r));
    target = std::make_unique<sim::Target>(*tools::ParseWord(o.fill), o.faults, o.log);
    for (const std::string &c : o.counters)
        target->Count(*tools::ParseWord(c));
    return LoadImages(*target, o.images);
}

// The target's end of the line: a new pseudo-terminal, whose host end is
// held too (*keep) so the line stays up between hosts, or the device named.
// Its name for the host; empty, with the reason said, when it can't be had.
std::string OpenLine(const std::string &device, int &fd, int &keep)
{
    if (device.empty()) {
        // The pseudo-terminal's settings are left as a new terminal has
        // them: the host sets the line.
        char path[128];
        if (openpty(&fd, &keep, path, nullptr, nullptr) != 0) {
            std::perror("uartmem-sim: openpty");
            return "";
        }
        return std::string(path).rfind("/dev/", 0) == 0 ? path + 5 : path;
    }
    // Without O_NONBLOCK, an open waits for carrier on a line that has none.
    fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    const int error = fd < 0 ? errno : !isatty(fd) ? ENOTTY : SetUpDevice(fd) ? 0 : errno;
    if (error != 0) {
        std::fprintf(stderr, "uartmem-sim: cannot serve %s: %s\n", device.c_str(),
                     std::strerror(error));
        return "";
    }
    return device;
}

// Serves until a signal (or, on a device, a hang-up); the exit code.
int ServeLine(const Options &o, sim::Target &target, int fd, const std::string &name)
{
    struct sigaction sa {};
    sa.sa_handler = RequestStop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Only now, with the handlers in place, may anyone be told the port.
    std::printf("%s\n", name.c_str());
    std::fflush(stdout);
    const sim::Ended ended = sim::Serve(fd, target, o.pacing, stopRequested,
                                        o.log ? stderr : nullptr, !o.device.empty());
    if (ended == sim::Ended::HUNG_UP) {
        std::fprintf(stderr, "uartmem-sim: %s hung up\n", o.device.c_str());
        return 1;
    }
    return 0;
}

int Run(int argc, char **argv)
{
    CLI::App app{"uartmem-sim: a simulated target for uartmem on a pseudo-terminal.\n"
                 "Prints the port name to give the library, then serves until SIGINT or SIGTERM."};
    app.set_version_flag("--version", "uartmem-sim " UARTMEM_VERSION);
    Options o;
    app.add_option("--device", o.device, "serve this tty instead of a new pseudo-terminal");
    DeclareTarget(app, o);
    DeclareLine(app, o);
    app.add_flag("--log", o.log, "print each record received on standard error");
    if (const auto rc = tools::ParseCommandLine(app, "uartmem-sim", argc, argv))
        return *rc;
    std::unique_ptr<sim::Target> target;
    if (const int rc = MakePacing(o))
        return rc;
    if (const int rc = MakeTarget(o, target))
        return rc;
    int fd = -1, keep = -1;
    const std::string name = OpenLine(o.device, fd, keep);
    if (name.empty())
        return 1;
    const int rc = ServeLine(o, *target, fd, name);
    close(fd);
    if (keep >= 0)
        close(keep);
    return rc;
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
