/*
 * Turns JSON text into a tree of Json values by recursive descent over one shared read position.
 * json_parse builds a Parser for a single call; its value method looks at the next character,
 * hands strings and numbers to their own readers, and calls itself for array items and object
 * members. A mismatch throws std::runtime_error with the offset reached, so the caller gets a
 * whole tree or none. The accessors at the end answer a missing key or a wrong kind with shared
 * empty values instead of throwing.
 */
#include "report_json.h"

#include <cstdlib>
#include <stdexcept>

namespace sim::front {
namespace {

// Nested arrays and objects each cost a recursive call of value, so this bound keeps a deeply
// nested document from exhausting the stack.
constexpr int kMaxDepth = 64;

// Holds a reference to the caller's text, not a copy, so a Parser must not outlive that text.
class Parser {
  public:
    explicit Parser(const std::string& text) : s_(text) {}

    Json document() {
        Json v = value(0);
        skip_space();
        // Only whitespace may follow the value: "1 2" parses the 1 and then fails here at the 2.
        if (i_ != s_.size()) {
            fail("trailing data");
        }
        return v;
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(what + " at offset " + std::to_string(i_));
    }

    void skip_space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) {
            ++i_;
        }
    }

    // Whitespace stays skipped even when the character does not match, which is harmless because
    // it means nothing between tokens.
    bool take(char c) {
        skip_space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }

    void expect(char c) {
        if (!take(c)) {
            fail(std::string("expected '") + c + "'");
        }
    }

    // Advances only on a full match, so callers can try one word after another. What follows is
    // not checked here: in "truex" the x is left over and the caller refuses it.
    bool word(const char* w) {
        size_t n = std::char_traits<char>::length(w);
        if (s_.compare(i_, n, w) == 0) {
            i_ += n;
            return true;
        }
        return false;
    }

    Json value(int depth) {
        if (depth > kMaxDepth) {
            fail("nesting too deep");
        }
        skip_space();
        if (i_ >= s_.size()) {
            fail("unexpected end");
        }
        Json v;
        char c = s_[i_];
        if (c == '{') {
            ++i_;
            v.kind = Json::Kind::Object;
            // The loop below demands a key, so an empty object has to be settled first. The same
            // demand rejects a comma just before the closing brace.
            if (take('}')) {
                return v;
            }
            do {
                skip_space();
                std::string key = string();
                expect(':');
                // A repeated key overwrites the earlier value, so the last one wins.
                v.members[key] = value(depth + 1);
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++i_;
            v.kind = Json::Kind::Array;
            if (take(']')) {
                return v;
            }
            do {
                v.items.push_back(value(depth + 1));
            } while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = Json::Kind::String;
            v.text = string();
        } else if (word("true") || word("false")) {
            v.kind = Json::Kind::Bool;
            // c was read before word moved the position, so it still holds the first letter of the
            // matched word.
            v.boolean = c == 't';
        } else if (word("null")) {
        } else {
            v.kind = Json::Kind::Number;
            v.number = number();
        }
        return v;
    }

    // Also the last resort for a character that starts no other value: nothing is collected, and
    // the empty run is refused as a bad value.
    double number() {
        size_t start = i_;
        while (i_ < s_.size() &&
               std::string_view("+-0123456789.eE").find(s_[i_]) != std::string_view::npos) {
            ++i_;
        }
        std::string digits = s_.substr(start, i_ - start);
        char* end = nullptr;
        double n = std::strtod(digits.c_str(), &end);
        // strtod must use up the whole run: for "1-2" it stops at the minus, and for "-" it
        // converts nothing. The position goes back so that the reported offset is the value's
        // start.
        if (digits.empty() || *end != '\0') {
            i_ = start;
            fail("bad value");
        }
        return n;
    }

    unsigned hex4() {
        if (i_ + 4 > s_.size()) {
            fail("short \\u escape");
        }
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9') {
                v |= static_cast<unsigned>(h - '0');
            } else if ((h | 0x20) >= 'a' && (h | 0x20) <= 'f') {
                // Setting bit 0x20 folds A-F onto a-f, so both cases give 10 to 15.
                v |= static_cast<unsigned>((h | 0x20) - 'a' + 10);
            } else {
                fail("bad \\u escape");
            }
        }
        return v;
    }

    // Appends a code point as one to four bytes. U+00E9, for example, takes the second branch:
    // 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
    static void utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    std::string string() {
        if (i_ >= s_.size() || s_[i_] != '"') {
            fail("expected a string");
        }
        ++i_;
        std::string out;
        while (true) {
            if (i_ >= s_.size()) {
                fail("unterminated string");
            }
            char c = s_[i_++];
            if (c == '"') {
                return out;
            }
            // The cast keeps bytes of 0x80 and above from comparing as negative where char is
            // signed; they are copied unchanged.
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in string");
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (i_ >= s_.size()) {
                fail("unterminated string");
            }
            char e = s_[i_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out.push_back(e);
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    unsigned cp = hex4();
                    // A high surrogate needs a low one right behind it. D83D DE00 gives 0x10000 +
                    // (0x3D << 10) + 0x200 = 0x1F600. If the second escape is not a low surrogate,
                    // both are consumed and become one U+FFFD.
                    if (cp >= 0xD800 && cp < 0xDC00 && word("\\u")) {
                        unsigned low = hex4();
                        cp = (low >= 0xDC00 && low < 0xE000)
                                 ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00)
                                 : 0xFFFD;
                    } else if (cp >= 0xD800 && cp < 0xE000) {
                        // A surrogate without a partner has no UTF-8 form, so the replacement
                        // character stands in and parsing goes on.
                        cp = 0xFFFD;
                    }
                    utf8(out, cp);
                    break;
                }
                default:
                    fail("bad escape");
            }
        }
    }

    const std::string& s_;
    size_t i_ = 0;
};

}  // namespace

// The static null has no members either, so lookups can be chained through absent keys without a
// check at each step.
const Json& Json::operator[](const std::string& key) const {
    static const Json null;
    auto it = members.find(key);
    return it == members.end() ? null : it->second;
}

const std::string& Json::str() const {
    static const std::string empty;
    return kind == Kind::String ? text : empty;
}

const std::vector<Json>& Json::list() const {
    static const std::vector<Json> empty;
    return kind == Kind::Array ? items : empty;
}

Json json_parse(const std::string& text) {
    return Parser(text).document();
}

}  // namespace sim::front
