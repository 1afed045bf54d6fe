// The one way an answer of the live view goes out as JSON: text a client
// sent (a Host header, a name) may not be UTF-8, and is replaced, not thrown.
#ifndef UARTMEM_SERVE_HTTP_REPLY_H
#define UARTMEM_SERVE_HTTP_REPLY_H

#include "catalog.h"

#include <httplib.h>

#include <string>

namespace live {

inline std::string JsonLine(const Json &body)
{
    // A line of its own, as a terminal running curl wants it.
    return body.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

inline void Reply(httplib::Response &response, const Json &body, int status = 200)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(JsonLine(body), "application/json");
}

} // namespace live

#endif
