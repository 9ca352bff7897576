// A strict JSON reader for the fuzz targets that check the companion commands' --json
// output: the whole text must be one value (objects, arrays, strings with their escapes,
// numbers, true, false, null) with nothing but blanks after it. A number keeps its text,
// so that a caller can read it back as a float32 or an integer exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzzsupport {

// Turns a text into a tree of JsonValue nodes by recursive descent, refusing the text at the first
// byte that breaks the grammar. Parse skips blanks and hands the root to Value, which picks a
// branch by the first byte and calls itself for array items and object members, filling each child
// in place. The helpers share one cursor, at_, which moves forward and is not reset, so a reader
// serves one Parse call. The value passed in must be freshly made, since parsing appends to its
// lists and relies on its defaults.
struct JsonValue {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    std::string text;  // a number's text, or a string's decoded bytes
    std::vector<JsonValue> items;
    std::vector<std::string> keys;   // an object's keys, unique, in order
    std::vector<JsonValue> members;  // their values

    // Gives a pointer into members, so it lasts only while this value is alive and its members are
    // unchanged. A value that is not an object has no keys and gives null.
    const JsonValue* Find(const std::string& key) const {
        for (size_t k = 0; k < keys.size(); ++k)
            if (keys[k] == key) return &members[k];
        return nullptr;
    }
};

class JsonReader {
  public:
    // Keeps a reference, not a copy: the string must outlive the reader, so a temporary must not
    // be passed.
    explicit JsonReader(const std::string& text) : text_(text) {}

    // Parses the whole text; false (with where in error) when it is not one JSON value.
    bool Parse(JsonValue& value, std::string& error) {
        Blanks();
        if (!Value(value, 0)) {
            // The byte is where reading stopped, which can be just past the offending one: for
            // "\q" with its quotes the q is byte 2 and the message says 3.
            error = "malformed JSON at byte " + std::to_string(at_);
            return false;
        }
        Blanks();
        // This also refuses leading zeros: for 01, Number takes the 0 and the 1 is left over at
        // byte 1.
        if (at_ != text_.size()) {
            error = "text after the JSON value at byte " + std::to_string(at_);
            return false;
        }
        return true;
    }

  private:
    // Bounds the recursion, and so the stack, on deeply nested input. The root has depth 0, so 65
    // nested arrays pass if the innermost is empty, while an item in it would have depth 65 and
    // fail.
    static constexpr int kMaxDepth = 64;

    void Blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // Moves the cursor only on a match, so the caller can try one word after another. A text that
    // ends early, such as tru, compares unequal.
    bool Literal(const char* word) {
        const std::string w = word;
        if (text_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }
    bool Digits() {
        const size_t from = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return at_ > from;
    }
    bool Number(JsonValue& value) {
        const size_t from = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        if (at_ < text_.size() && text_[at_] == '0') {
            ++at_;
        } else if (!Digits()) {
            return false;
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!Digits()) return false;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!Digits()) return false;
        }
        value.kind = JsonValue::Kind::kNumber;
        value.text = text_.substr(from, at_ - from);
        return true;
    }
    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool String(std::string& out) {
        if (at_ >= text_.size() || text_[at_] != '"') return false;
        ++at_;
        out.clear();
        while (at_ < text_.size()) {
            // Unsigned, so that bytes from 0x80 up pass the control byte test below; as a signed
            // char they would be negative and refused.
            const unsigned char c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                out += char(c);
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    // The cursor never passes the end, so this subtraction cannot wrap.
                    if (text_.size() - at_ < 4) return false;
                    unsigned code = 0;
                    for (int k = 0; k < 4; ++k) {
                        const int h = Hex(text_[at_++]);
                        if (h < 0) return false;
                        code = code * 16 + unsigned(h);
                    }
                    // The companion commands escape control bytes only.
                    if (code >= 0x80) return false;
                    out += char(code);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    // The caller has skipped the blanks, so the cursor is on the value's first byte. On failure
    // the value keeps whatever was filled so far.
    bool Value(JsonValue& value, int depth) {
        if (depth > kMaxDepth || at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '{') {
            ++at_;
            value.kind = JsonValue::Kind::kObject;
            Blanks();
            if (at_ < text_.size() && text_[at_] == '}') {
                ++at_;
                return true;
            }
            for (;;) {
                Blanks();
                std::string key;
                if (!String(key)) return false;
                for (const std::string& name : value.keys)
                    if (name == key) return false;
                Blanks();
                if (at_ >= text_.size() || text_[at_] != ':') return false;
                ++at_;
                Blanks();
                // Key and member are added together to keep both lists in step, before the member
                // is parsed in place.
                value.keys.push_back(key);
                value.members.emplace_back();
                if (!Value(value.members.back(), depth + 1)) return false;
                Blanks();
                // After a comma the loop demands another key, so {"a":1,} fails in String at the
                // brace.
                if (at_ < text_.size() && text_[at_] == ',') {
                    ++at_;
                    continue;
                }
                if (at_ < text_.size() && text_[at_] == '}') {
                    ++at_;
                    return true;
                }
                return false;
            }
        }
        if (c == '[') {
            ++at_;
            value.kind = JsonValue::Kind::kArray;
            Blanks();
            if (at_ < text_.size() && text_[at_] == ']') {
                ++at_;
                return true;
            }
            for (;;) {
                Blanks();
                value.items.emplace_back();
                if (!Value(value.items.back(), depth + 1)) return false;
                Blanks();
                if (at_ < text_.size() && text_[at_] == ',') {
                    ++at_;
                    continue;
                }
                if (at_ < text_.size() && text_[at_] == ']') {
                    ++at_;
                    return true;
                }
                return false;
            }
        }
        if (c == '"') {
            value.kind = JsonValue::Kind::kString;
            return String(value.text);
        }
        if (Literal("true")) {
            value.kind = JsonValue::Kind::kBool;
            value.boolean = true;
            return true;
        }
        if (Literal("false")) {
            // The boolean is left at its default of false.
            value.kind = JsonValue::Kind::kBool;
            return true;
        }
        if (Literal("null")) {
            value.kind = JsonValue::Kind::kNull;
            return true;
        }
        // Any other first byte ends up here and is refused, as is the bracket after a trailing
        // comma in [1,].
        return Number(value);
    }

    const std::string& text_;
    size_t at_ = 0;
};

}  // namespace fuzzsupport
