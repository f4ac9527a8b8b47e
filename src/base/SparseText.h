// A text that is empty in most objects that hold one: one pointer while empty, the text on the
// heap otherwise. Reads as a const std::string&; assigning an empty text frees it.
//
// Ten of an event's fields (its extended properties) are empty in most events; as std::string
// they cost 32 bytes each in every event, which is 3 MB of a pass that holds 10,000 events.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace ovag {

class SparseText {
  public:
    SparseText() = default;
    SparseText(std::string text) { assign(std::move(text)); }        // NOLINT: reads as a string
    SparseText(const char* text) : SparseText(std::string(text)) {}  // NOLINT
    SparseText(const SparseText& other) : SparseText(other.str()) {}
    SparseText(SparseText&&) noexcept = default;
    SparseText& operator=(const SparseText& other) {
        if (this != &other) assign(other.str());
        return *this;
    }
    SparseText& operator=(SparseText&&) noexcept = default;
    SparseText& operator=(std::string text) {
        assign(std::move(text));
        return *this;
    }
    SparseText& operator=(const char* text) { return *this = std::string(text); }

    const std::string& str() const { return text_ ? *text_ : none(); }
    operator const std::string&() const { return str(); }  // NOLINT: reads as a string
    bool empty() const { return !text_; }

    friend bool operator==(const SparseText& a, const SparseText& b) { return a.str() == b.str(); }
    friend bool operator==(const SparseText& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const SparseText& a, const char* b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SparseText& t) {
        return out << t.str();
    }

  private:
    static const std::string& none() {
        static const std::string none;
        return none;
    }
    void assign(std::string text) {
        if (text.empty())
            text_.reset();
        else if (text_)
            *text_ = std::move(text);
        else
            text_ = std::make_unique<std::string>(std::move(text));
    }

    std::unique_ptr<std::string> text_;
};

}  // namespace ovag
