// GET /api/stream?name=A&name=B: the named set sampled as fast as the
// line and the other clients allow, sent as Server-Sent Events a few times
// a second, each event every sample since the last:
//   data: {"names": [...], "t": [ms, ...], "v": [[A, B], ...], "now": [get's JSON of each],
//          "rate": samples a second, "allowed": what the line allows the set,
//          "dropped": samples the ring lost, "failed": samples with a read that failed}
#include "reply.h"
#include "state.h"

#include "records.h"

#include <cmath>
#include <thread>

namespace live {

namespace {

constexpr std::size_t MOST_STREAMS = 16;
constexpr std::size_t MOST_WORDS = 256;
constexpr auto EVERY = std::chrono::milliseconds(40);

struct Watched {
    std::vector<std::string> names;
    std::vector<Item> items;
    std::vector<std::uint32_t> words; // each once, in the order first named
};

bool Watch(const LiveView::State &s, const httplib::Request &request, Watched &w,
           std::string &error)
{
    for (std::size_t i = 0; i < request.get_param_value_count("name"); ++i)
        w.names.push_back(request.get_param_value("name", i));
    if (w.names.empty()) {
        error = "name what to watch: ?name=A&name=B";
        return false;
    }
    for (const std::string &name : w.names) {
        Item item;
        if (!Resolve(s.options.catalog, name, item, error))
            return false;
        for (std::uint32_t a : item.words) {
            if (s.options.catalog.readOnly && !ReadOnlyMaySend(a)) {
                error = name + ": a read-only server reads no address with a 0xA5 byte";
                return false;
            }
            if (std::find(w.words.begin(), w.words.end(), a) == w.words.end())
                w.words.push_back(a);
        }
        w.items.push_back(item);
    }
    if (w.words.size() > MOST_WORDS) {
        error = "a stream watches at most " + std::to_string(MOST_WORDS) + " words";
        return false;
    }
    return true;
}

Json Number(double v)
{
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

// The event for the samples since the last, or "" for none yet.
std::string Event(const LiveView::State &s, const Watched &w, Sampler &sampler, std::uint64_t &next)
{
    std::uint64_t dropped = 0;
    const std::vector<Sample> samples = sampler.Since(next, Sampler::RING, dropped);
    if (samples.empty())
        return "";
    Json t = Json::array(), v = Json::array(), now = Json::array();
    Words words;
    for (const Sample &sample : samples) {
        if (!sample.ok)
            continue;
        for (std::size_t k = 0; k < w.words.size(); ++k)
            words[w.words[k]] = sample.words[k];
        Json row = Json::array();
        for (const Item &item : w.items)
            row.push_back(Number(live::Number(s.options.catalog, item, words)));
        t.push_back(sample.ms);
        v.push_back(row);
    }
    for (const Item &item : w.items)
        now.push_back(words.empty() ? Json{{"name", item.name}, {"error", "not read"}}
                                    : Show(s.options.catalog, item, words));
    // What the line allows the set: a read is 12 bytes each way at 10 bits a
    // byte, both ways at once when the window keeps the line busy.
    const double reads = s.options.baud / (s.options.window > 1 ? 120.0 : 240.0);
    const Json event = {{"names", w.names},
                        {"t", t},
                        {"v", v},
                        {"now", now},
                        {"rate", sampler.Rate()},
                        {"allowed", reads / static_cast<double>(w.words.size())},
                        {"dropped", dropped},
                        {"failed", samples.size() - t.size()}};
    return "data: " + event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
}

} // namespace

void Stream(LiveView::State &s, const httplib::Request &request, httplib::Response &response)
{
    auto w = std::make_shared<Watched>();
    std::string error;
    bool room = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        room = s.streams < MOST_STREAMS;
        s.streams += room;
    }
    if (!room || !Watch(s, request, *w, error)) {
        if (room) {
            std::lock_guard<std::mutex> lock(s.mutex);
            --s.streams;
        }
        response.status = room ? 400 : 503;
        response.set_content(JsonLine(Json{{"error", room ? error : "too many streams at once"}}),
                             "application/json");
        return;
    }
    auto sampler = s.NewSampler(w->words);
    auto next = std::make_shared<std::uint64_t>(0);
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [&s, w, sampler, next](std::size_t, httplib::DataSink &sink) {
            std::this_thread::sleep_for(EVERY);
            if (s.stopping)
                return false;
            const std::string event = Event(s, *w, *sampler, *next);
            const std::string text = event.empty() ? ": waiting\n\n" : event;
            return sink.write(text.data(), text.size());
        },
        [&s, sampler](bool) {
            sampler->Stop();
            s.Wake();
            std::lock_guard<std::mutex> lock(s.mutex);
            --s.streams;
        });
}

} // namespace live
