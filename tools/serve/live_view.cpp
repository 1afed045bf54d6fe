/*
 * Keeps the process's one live view together with the register and type models its catalog points
 * into, and forwards the server's calls to it. LiveStart has to succeed before the other calls,
 * which use running without a test, and LiveStop ends its life.
 */
#include "live_view.h"

#include "server.h"

#include "http/live.h"
#include "http/load.h"

#include <cstdio>
#include <memory>

namespace {

// Started once at most, on the server's thread.
struct Live {
    live::LiveView view;
    svd::Device device;
    debuginfo::Info types;
};
std::unique_ptr<Live> running;

} // namespace

extern const bool LIVE_VIEW_BUILT = true;

bool LiveStart(const ServeOptions &options)
{
    running = std::make_unique<Live>();
    bool typed = false;
    std::string error;
    if (!live::LoadFiles(options.svd, options.elf, running->device, running->types, typed, error)) {
        std::fprintf(stderr, "uartmem serve: %s\n", error.c_str());
        return false;
    }
    live::LiveOptions o;
    o.listen = options.http;
    // A null pointer stands for a file not given or without types. The others point into running,
    // so it must outlive the view's use of them.
    o.catalog = {options.svd.empty() ? nullptr : &running->device,
                 typed ? &running->types : nullptr, options.readOnly};
    o.svdFile = options.svd;
    o.elfFile = options.elf;
    o.baud = options.baud;
    o.window = options.window;
    if (running->view.Start(o))
        return true;
    running.reset();
    return false;
}

Socket LiveWake()
{
    return running->view.WakeFd();
}

void LiveAttend(Turns &turns)
{
    running->view.Attend(turns);
}

void LiveStop(Turns &turns)
{
    running->view.Stop(turns);
    running.reset();
}
