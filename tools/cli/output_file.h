// The file dump writes, so that a failed dump leaves nothing under its name.
#ifndef UARTMEM_CLI_OUTPUT_FILE_H
#define UARTMEM_CLI_OUTPUT_FILE_H

#include <cstdio>
#include <string>

class OutputFile {
public:
    // Opens the file for writing (false, said on stderr, when it can't be),
    // before anything goes on the line.
    bool Open(const std::string &file);
    std::FILE *Stream() const { return out_; }
    // Puts what was written in place: false (said) when that fails.
    bool Commit();
    // Whatever Commit hasn't put in place is removed.
    ~OutputFile();

private:
    std::string file_, partial_;
    std::FILE *out_ = nullptr;
};

#endif
