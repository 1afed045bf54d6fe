// uartmem-svd-bench: how long the tool takes to read a vendor-sized SVD file
// (2.5 MB, as the larger microcontrollers' are), generated here with what
// real files use: peripherals derived from others, clusters, arrays, fields
// in all three forms with enumerated values; and to find a misspelt name;
// and how long hostile files take to be refused, beside that.
//   uartmem-svd-bench [--rounds N]
#include "command_line.h"
#include "svd/names.h"
#include "svd/reader.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void Field(std::string &s, int i)
{
    const int lsb = 2 * (i % 16);
    switch (i % 3) {
    case 0:
        s += "<field><name>F" + std::to_string(i) + "</name><description>Field number " +
             std::to_string(i) +
             " of this register, described as vendors do</description>"
             "<bitOffset>" +
             std::to_string(lsb) + "</bitOffset><bitWidth>2</bitWidth>";
        break;
    case 1:
        s += "<field><name>F" + std::to_string(i) + "</name><lsb>" + std::to_string(lsb) +
             "</lsb><msb>" + std::to_string(lsb + 1) + "</msb>";
        break;
    default:
        s += "<field><name>F" + std::to_string(i) + "</name><bitRange>[" + std::to_string(lsb + 1) +
             ":" + std::to_string(lsb) + "]</bitRange>";
    }
    s += "<enumeratedValues><enumeratedValue><name>OFF</name><value>0</value></enumeratedValue>"
         "<enumeratedValue><name>ON</name><value>1</value></enumeratedValue>"
         "<enumeratedValue><name>FAST</name><value>#10</value></enumeratedValue>"
         "</enumeratedValues></field>\n";
}

void Register(std::string &s, const std::string &name, int offset, int fields)
{
    s += "<register><name>" + name + "</name><description>The " + name +
         " register</description><addressOffset>" + std::to_string(offset) +
         "</addressOffset><resetValue>0x00000000</resetValue><fields>\n";
    for (int i = 0; i < fields; ++i)
        Field(s, i);
    s += "</fields></register>\n";
}

std::string VendorSized(std::size_t bytes)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<device schemaVersion=\"1.3\">"
                    "<name>BIG</name><size>32</size><access>read-write</access><peripherals>\n";
    for (int p = 0; s.size() < bytes; ++p) {
        const std::string name = "PERIPH" + std::to_string(p);
        if (p % 4 == 3) { // the usual second UART: the same registers elsewhere
            s += "<peripheral derivedFrom=\"PERIPH" + std::to_string(p - 1) + "\"><name>" + name +
                 "</name><baseAddress>" + std::to_string(0x40000000 + p * 0x400) +
                 "</baseAddress></peripheral>\n";
            continue;
        }
        s += "<peripheral><name>" + name + "</name><baseAddress>" +
             std::to_string(0x40000000 + p * 0x400) + "</baseAddress><registers>\n";
        for (int r = 0; r < 12; ++r)
            Register(s, "REG" + std::to_string(r), 4 * r, 8);
        s += "<cluster><name>CH[%s]</name><dim>4</dim><dimIncrement>0x20</dimIncrement>"
             "<addressOffset>0x100</addressOffset>\n";
        Register(s, "CTRL", 0, 6);
        Register(s, "DATA[%s]", 4, 4);
        s.insert(s.rfind("<addressOffset>4"), "<dim>4</dim><dimIncrement>4</dimIncrement>");
        s += "</cluster></registers></peripheral>\n";
    }
    return s + "</peripherals></device>\n";
}

// Files made to exhaust a reader: each must be refused quickly, in
// bounded memory.
std::vector<std::pair<const char *, std::string>> Hostile()
{
    const std::string head = "<device><peripherals><peripheral><name>P</name><baseAddress>0"
                             "</baseAddress><registers>",
                      tail = "</registers></peripheral></peripherals></device>";
    std::string nested = head;
    for (int i = 0; i < 50000; ++i)
        nested += "<cluster><name>C</name><addressOffset>0</addressOffset>";
    for (int i = 0; i < 50000; ++i)
        nested += "</cluster>";
    const std::string dims =
        head +
        "<cluster><name>C%s</name><dim>65536</dim><dimIncrement>0</dimIncrement>"
        "<addressOffset>0</addressOffset><register><name>R%s</name><dim>65536</dim>"
        "<dimIncrement>4</dimIncrement><addressOffset>0</addressOffset></register>"
        "</cluster>" +
        tail;
    std::string chain = "<device><peripherals>";
    for (int i = 0; i < 20000; ++i)
        chain += "<peripheral derivedFrom=\"P" + std::to_string(i + 1) + "\"><name>P" +
                 std::to_string(i) + "</name><baseAddress>0</baseAddress></peripheral>";
    chain += "<peripheral><name>P20000</name><baseAddress>0</baseAddress><registers><register>"
             "<name>R%s</name><dim>1048576</dim><dimIncrement>0</dimIncrement><addressOffset>0"
             "</addressOffset></register></registers></peripheral></peripherals></device>";
    // A register of many values, derived 2000 times with another reset
    // value each, so that no copy is shared: refused at the bound on what
    // is built (its memory, 256 MiB and the rest of the run).
    std::string values;
    for (int i = 0; i < 2000; ++i)
        values += "<enumeratedValue><name>V" + std::to_string(i) + "</name><description>" +
                  std::string(200, 'd') + "</description><value>" + std::to_string(i % 2) +
                  "</value></enumeratedValue>";
    std::string copies = "<device><peripherals><peripheral><name>A</name><baseAddress>0"
                         "</baseAddress><registers><register><name>R</name><addressOffset>0"
                         "</addressOffset><fields><field><name>F</name><bitOffset>0</bitOffset>"
                         "<enumeratedValues>" +
                         values +
                         "</enumeratedValues></field></fields>"
                         "</register></registers></peripheral>";
    for (int i = 0; i < 2000; ++i)
        copies += "<peripheral derivedFrom=\"A\"><name>B" + std::to_string(i) +
                  "</name><baseAddress>0</baseAddress><resetValue>" + std::to_string(i) +
                  "</resetValue></peripheral>";
    copies += "</peripherals></device>";
    return {{"50000 nested clusters", nested},
            {"2000 unshared copies", copies},
            {"dims of 65536 x 65536", dims},
            {"20000 derived in a chain", chain}};
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 20;
    CLI::App app{"uartmem-svd-bench: reading a 2.5 MB SVD file, and finding a misspelt name"};
    app.add_option("--rounds", rounds)->check(CLI::PositiveNumber)->capture_default_str();
    if (const auto rc = tools::ParseCommandLine(app, "uartmem-svd-bench", argc, argv))
        return *rc;
    const std::string text = VendorSized(2500 * 1024);
    std::vector<double> parse, near;
    svd::Device device;
    for (int i = 0; i < rounds; ++i) {
        std::vector<char> copy(text.begin(), text.end());
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        if (!svd::Parse(copy, device, error)) {
            std::fprintf(stderr, "uartmem-svd-bench: %s\n", error.c_str());
            return 1;
        }
        const auto parsed = std::chrono::steady_clock::now();
        const std::vector<std::string> names = svd::Closest(device, "PERIPH17.CH[2].CTLR");
        const auto found = std::chrono::steady_clock::now();
        parse.push_back(std::chrono::duration<double, std::milli>(parsed - start).count());
        near.push_back(std::chrono::duration<double, std::milli>(found - parsed).count());
        if (names.empty())
            return 1;
    }
    std::size_t fields = 0;
    for (const svd::Register &r : device.registers)
        fields += r.layout->fields.size();
    std::printf("uartmem-svd-bench: a %.1f MB file of %zu registers, %zu fields (median of %d)\n",
                text.size() / 1048576.0, device.registers.size(), fields, rounds);
    std::printf("read and flattened   %8.1f ms\n", Median(parse));
    std::printf("closest names        %8.1f ms\n", Median(near));
    std::printf("refused, each beside the vendor-sized file's read:\n");
    for (const auto &h : Hostile()) {
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
            std::vector<char> copy(h.second.begin(), h.second.end());
            std::string error;
            svd::Device d;
            const auto start = std::chrono::steady_clock::now();
            if (svd::Parse(copy, d, error)) {
                std::fprintf(stderr, "uartmem-svd-bench: %s was not refused\n", h.first);
                return 1;
            }
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        std::printf("  %-26s %8.1f ms  %5.2fx\n", h.first, Median(times),
                    Median(times) / Median(parse));
    }
    return 0;
}
