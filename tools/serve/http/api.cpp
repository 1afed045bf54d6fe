// The HTTP/JSON API, which the page itself uses: what there is to name,
// reads and writes by name or address. Errors are {"error": "..."}.
#include "state.h"

#include "records.h"
#include "reply.h"

namespace live {

namespace {

// Each name's item and the words they need, or the first refusal.
bool Items(const LiveView::State &s, const std::vector<std::string> &names,
           std::vector<Item> &items, std::vector<std::uint32_t> &words, std::string &error)
{
    for (const std::string &name : names) {
        Item item;
        if (!Resolve(s.options.catalog, name, item, error, true))
            return false;
        for (std::uint32_t w : item.words) {
            if (s.options.catalog.readOnly && !ReadOnlyMaySend(w)) {
                error = name + ": a read-only server reads no address with a 0xA5 byte";
                return false;
            }
            words.push_back(w);
        }
        items.push_back(item);
    }
    return true;
}

std::vector<std::string> Names(const httplib::Request &request)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < request.get_param_value_count("name"); ++i)
        names.push_back(request.get_param_value("name", i));
    return names;
}

void Read(LiveView::State &s, const httplib::Request &request, httplib::Response &response)
{
    std::vector<Item> items;
    std::vector<std::uint32_t> words;
    std::string error;
    const std::vector<std::string> names = Names(request);
    if (names.empty() || names.size() > 256)
        return Reply(response, {{"error", "name 1 to 256 things to read: ?name=A&name=B"}}, 400);
    if (!Items(s, names, items, words, error))
        return Reply(response, {{"error", error}}, 400);
    Words read;
    if (!s.board.Read(words, read, error))
        return Reply(response, {{"error", error}}, 504);
    Json out = Json::array();
    for (const Item &item : items)
        out.push_back(Show(s.options.catalog, item, read));
    Reply(response, out);
}

void Write(LiveView::State &s, const httplib::Request &request, httplib::Response &response)
{
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
        !body.contains("value"))
        return Reply(response, {{"error", "the body is {\"name\": NAME, \"value\": VALUE}"}}, 400);
    const std::string name = body["name"].get<std::string>();
    Writing w;
    std::string error;
    if (!PlanWrite(s.options.catalog, name, body["value"], w, error))
        return Reply(response, {{"error", error}}, s.options.catalog.readOnly ? 403 : 400);
    Words read;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
    if ((!w.readFirst.empty() && !s.board.Read(w.readFirst, read, error)) ||
        !Compose(s.options.catalog, w, read, words, error) || !s.board.Write(words, error))
        return Reply(response, {{"error", error}}, 504);
    Json wrote = Json::array();
    for (const auto &word : words)
        wrote.push_back({word.first, word.second});
    Json result = {{"name", name}, {"wrote", wrote}};
    // What it reads now, when it may be read again.
    Item item;
    if (Resolve(s.options.catalog, name, item, error) && s.board.Read(item.words, read, error))
        result["now"] = Show(s.options.catalog, item, read);
    Reply(response, result);
}

Json Info(const LiveView::State &s)
{
    const LiveOptions &o = s.options;
    // A read is 12 bytes each way, 10 bits a byte on the line, both ways
    // at once once the window keeps it busy.
    const double reads = o.baud / 120.0;
    return {{"device", o.catalog.device ? o.catalog.device->name : ""},
            {"svd", o.svdFile},
            {"elf", o.elfFile},
            {"types", o.catalog.types != nullptr},
            {"read_only", o.catalog.readOnly},
            {"baud", o.baud},
            {"window", o.window},
            {"reads_per_second", o.window > 1 ? reads : reads / 2}};
}

} // namespace

void Routes(LiveView::State &s)
{
    s.http.Get("/", [](const httplib::Request &, httplib::Response &r) {
        std::string body, type;
        WebFile("index.html", body, type);
        r.set_header("Cache-Control", "no-store");
        r.set_content(body, type);
    });
    s.http.Get(R"(/web/([A-Za-z0-9_.\-]+))", [](const httplib::Request &q, httplib::Response &r) {
        std::string body, type;
        if (!WebFile(q.matches[1], body, type))
            return Reply(r, {{"error", "no such file"}}, 404);
        r.set_content(body, type);
    });
    s.http.Get("/api/info",
               [&s](const httplib::Request &, httplib::Response &r) { Reply(r, Info(s)); });
    s.http.Get("/api/registers", [&s](const httplib::Request &, httplib::Response &r) {
        Reply(r, Registers(s.options.catalog));
    });
    s.http.Get("/api/variables", [&s](const httplib::Request &, httplib::Response &r) {
        Reply(r, Variables(s.options.catalog));
    });
    s.http.Get("/api/read",
               [&s](const httplib::Request &q, httplib::Response &r) { Read(s, q, r); });
    s.http.Post("/api/write",
                [&s](const httplib::Request &q, httplib::Response &r) { Write(s, q, r); });
    s.http.Get("/api/stream",
               [&s](const httplib::Request &q, httplib::Response &r) { Stream(s, q, r); });
}

} // namespace live
