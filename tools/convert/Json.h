#pragma once
// The converter's JSON output: one object per line.

#include <cstdint>
#include <string>
#include <string_view>

namespace convert {

// A JSON string. File names are bytes: a byte that is no part of valid
// UTF-8 is given as U+FFFD.
std::string json(std::string_view s);

// Fields of one JSON object, in the order added.
class JsonLine {
public:
    explicit JsonLine(const char *type) { m_text = "{\"type\":" + json(type); }
    JsonLine &add(const char *key, std::string_view value)
    {
        field(key) += json(value);
        return *this;
    }
    JsonLine &add(const char *key, const char *value) { return add(key, std::string_view(value)); }
    JsonLine &add(const char *key, std::uint64_t value)
    {
        field(key) += std::to_string(value);
        return *this;
    }
    JsonLine &add(const char *key, bool value)
    {
        field(key) += value ? "true" : "false";
        return *this;
    }
    std::string text() const { return m_text + "}"; }

private:
    std::string &field(const char *key)
    {
        m_text += ",";
        m_text += json(key);
        m_text += ":";
        return m_text;
    }
    std::string m_text;
};

} // namespace convert
