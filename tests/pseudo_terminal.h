// A pseudo-terminal for tests: the far end (master) for the test to play the
// target on, and the port name the library opens.
#ifndef UARTMEM_TESTS_PSEUDO_TERMINAL_H
#define UARTMEM_TESTS_PSEUDO_TERMINAL_H

#include <chrono>
#include <cstdint>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

struct Pty {
    int master = -1;
    int slave = -1;   // held so the line stays up while the library reopens it
    std::string path; // /dev/pts/N
    std::string name; // pts/N: what the library is given

    Pty()
    {
        char buf[64];
        if (openpty(&master, &slave, buf, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        path = buf;
        name = path.substr(5);
    }
    ~Pty()
    {
        CloseMaster();
        if (slave >= 0)
            close(slave);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    void CloseMaster()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }

    // What a freshly plugged-in tty often has: line editing, echo, CR/LF
    // translation, XON/XOFF, signal characters.
    void MakeCooked() const
    {
        termios t;
        tcgetattr(slave, &t);
        t.c_iflag |= ICRNL | IXON | IXOFF | ISTRIP;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
        tcsetattr(slave, TCSANOW, &t);
    }

    void Send(const std::vector<std::uint8_t> &bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                throw std::runtime_error("pty write failed");
            done += static_cast<std::size_t>(n);
        }
    }

    // Waits until at least count bytes sent wait at the port's end, as the
    // kernel hands them over a moment after Send; false after timeoutMs.
    bool AwaitArrived(int count, int timeoutMs = 5000) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int waiting = 0;
        while (ioctl(slave, FIONREAD, &waiting) == 0 && waiting < count) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            pollfd p{slave, POLLIN, 0};
            if (poll(&p, 1, 1) < 0)
                return false;
            if (waiting > 0) // readable already: poll won't wait, so pause
                usleep(1000);
        }
        return waiting >= count;
    }

    // Up to count bytes that arrive at the far end within timeoutMs.
    std::vector<std::uint8_t> Receive(std::size_t count, int timeoutMs = 1000) const
    {
        std::vector<std::uint8_t> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{master, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            std::uint8_t buf[4096];
            const ssize_t n = read(master, buf, std::min(sizeof buf, count - got.size()));
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
};

inline std::vector<std::uint8_t> AllByteValues()
{
    std::vector<std::uint8_t> v(256);
    for (int i = 0; i < 256; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return v;
}

#endif
