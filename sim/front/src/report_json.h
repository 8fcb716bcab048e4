// A small JSON reader for the files a run leaves in its output directory
// (timeline.json, summary.json, frames/index.json). The front end cannot use
// the image's JSON library: the image may route its allocations to the
// device heap.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim::front {

struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // Member `key` of an object; a null value when absent or not an object.
    const Json& operator[](const std::string& key) const;
    // The value as a number, string, or list; `fallback`/empty when of another kind.
    double num(double fallback = 0) const { return kind == Kind::Number ? number : fallback; }
    const std::string& str() const;
    const std::vector<Json>& list() const;
};

// Parses `text`; throws std::runtime_error("... at offset N") when it is not
// one well-formed JSON value (nesting deeper than 64 levels included).
Json json_parse(const std::string& text);

}  // namespace sim::front
