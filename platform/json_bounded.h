// Parsing JSON that comes from outside (web replies, the chat client's socket)
// with a nesting limit. The library's parser itself is iterative, but copying,
// walking or printing a document recurses once per level, so a document nested
// deeper than any real reply is refused whole while it is parsed.
#pragma once

#include <nlohmann/json.hpp>

enum { JSON_MAX_DEPTH = 64 };   // containers inside one another; real replies use under 10

// The document in [begin, end), or a discarded value when it is not JSON or
// nests deeper than JSON_MAX_DEPTH. Nothing below the limit is ever built.
template <class J>
J json_parse_bounded(const char *begin, const char *end)
{
    using Event = typename J::parse_event_t;
    bool too_deep = false;
    auto guard = [&too_deep](int depth, Event ev, J &) {
        if ((ev == Event::object_start || ev == Event::array_start) && depth >= JSON_MAX_DEPTH) too_deep = true;
        return !too_deep;
    };
    J doc = J::parse(begin, end, guard, false);
    if (too_deep) return J(J::value_t::discarded);
    return doc;
}
