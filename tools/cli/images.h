// Firmware files for load and verify: a raw binary streamed from ADDR on, or
// an image file (ELF, Intel HEX, S-records) read whole and checked before
// anything is sent, then put against memory a segment at a time, its gaps
// untouched.
#ifndef UARTMEM_CLI_IMAGES_H
#define UARTMEM_CLI_IMAGES_H

#include "commands.h"
#include "json.h"
#include "image/image.h"
#include "input_file.h"

#include <string>

struct Input {
    InputFile file;
    bool raw = true;
    std::uint32_t address = 0; // a raw binary's
    image::Image image;        // an image file's, moved to ADDR when given
};

// Opens file as format names it ("" to tell by its content) for ADDR
// ("" for none): false, said, when it can't be read. A bad image file is
// an InputError naming the line or header; a raw binary without ADDR a
// UsageError.
bool OpenInput(const Session &s, const std::string &file, const std::string &format,
               const std::string &address, Input &in);

// Writes the image, each word it fills in part completed by one read of
// the word first; the exit code.
int LoadImage(const Session &s, const Input &in);
// What verify found: the words that differ, printed as they come (or,
// for --json, kept for the one document printed at the end).
class Differences {
public:
    explicit Differences(bool json) : json_(json) {}
    void Add(std::uint32_t address, std::uint32_t expected, std::uint32_t actual);
    std::size_t Count() const { return count_; }
    // The closing line, or the document: error when the reads stopped (the
    // failure's text, FailureText's).
    void End(std::size_t words, const std::string &matched, const std::string *error);

private:
    bool json_;
    std::size_t count_ = 0;
    json::Value listed_ = json::Value::array();
};

// Compares the image with memory, bytes it doesn't give left out; the exit
// code, and in compared whether all of it was read.
int VerifyImage(const Session &s, const Input &in, bool &compared, Differences &found);

// load's and verify's --format, into format.
void AddFormatOption(CLI::App &command, std::string &format);

// The format for a file that dump writes: by its extension, or format.
image::Format DumpFormat(const std::string &file, const std::string &format);

#endif
