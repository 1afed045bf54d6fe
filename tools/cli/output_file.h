// The file dump writes. A regular file (new or existing) is replaced
// atomically through a temporary file of a unique name in its folder, with
// the existing file's mode, so a failed or stopped dump leaves nothing under
// the name and nothing beside it; a symbolic link is followed and its target
// replaced so, the link kept. Anything else (a FIFO, a device, a terminal)
// is written in place as a stream and never replaced, and "-" is standard
// output.
#ifndef UARTMEM_CLI_OUTPUT_FILE_H
#define UARTMEM_CLI_OUTPUT_FILE_H

#include <cstdio>
#include <string>

class OutputFile {
public:
    enum class Kind {
        REPLACED, // written beside and renamed over
        STREAM,   // written in place
        STANDARD, // standard output
    };

    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    // Whatever Commit hasn't put in place is removed.
    ~OutputFile();

    // Opens the file for writing (false, said on stderr, when it can't be),
    // before anything goes on the line. Ctrl-C is caught from here on, so a
    // temporary file can be removed.
    bool Open(const std::string &file);
    std::FILE *Stream() const { return out_; }
    Kind Is() const { return kind_; }
    // Writes n bytes; false, said, when that fails.
    bool Write(const void *bytes, std::size_t n);
    // Puts what was written in place: false (said) when that fails.
    bool Commit();

private:
    bool Fail(int error);
    // The temporary file beside path_ that Commit renames over it.
    bool OpenReplacement(bool exists, int mode);

    std::string file_, path_, temporary_;
    std::FILE *out_ = nullptr;
    Kind kind_ = Kind::REPLACED;
};

#endif
