// The shipped library's port kinds are the built-in ones alone.
#include "ports/port.h"

extern const PortKind *const EXTRA_PORT_KINDS[] = {nullptr};
