// A text that is empty in most objects that hold one: one pointer while empty, otherwise one
// allocation holding the text's length and characters. Reads as a std::string_view; assigning
// an empty text frees it.
//
// An event holds seventeen such fields (its extended properties, and what only Google's events
// carry: kind, etag, links, creator); as std::string they cost 32 bytes each in every event
// and a second allocation for a text longer than fifteen characters. A pass holds thousands
// of events, and its pairing reads them all: the fewer bytes an event takes, the fewer the
// processor waits for.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ovag {

class SparseText {
  public:
    SparseText() = default;
    SparseText(std::string_view text) { assign(text); }                          // NOLINT: a text
    SparseText(const std::string& text) : SparseText(std::string_view(text)) {}  // NOLINT
    SparseText(const char* text) : SparseText(std::string_view(text)) {}         // NOLINT
    SparseText(const SparseText& other) : SparseText(other.view()) {}
    SparseText(SparseText&&) noexcept = default;
    SparseText& operator=(const SparseText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    SparseText& operator=(SparseText&&) noexcept = default;
    SparseText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    SparseText& operator=(const std::string& text) { return *this = std::string_view(text); }
    SparseText& operator=(const char* text) { return *this = std::string_view(text); }

    std::string_view view() const {
        if (!block_) return {};
        Length n;
        std::memcpy(&n, block_.get(), sizeof n);
        return {block_.get() + sizeof n, n};
    }
    operator std::string_view() const { return view(); }  // NOLINT: reads as a text
    std::string str() const { return std::string(view()); }
    bool empty() const { return !block_; }

    friend bool operator==(const SparseText& a, const SparseText& b) {
        return a.view() == b.view();
    }
    friend bool operator==(const SparseText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const SparseText& a, const char* b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SparseText& t) {
        return out << t.view();
    }

  private:
    using Length = std::uint32_t;

    void assign(std::string_view text) {
        if (text.empty()) {
            block_.reset();
            return;
        }
        if (text.size() > UINT32_MAX) throw std::length_error("SparseText: text too long");
        // A new block even when one is held: `text` may be a view of the old one.
        auto block = std::make_unique_for_overwrite<char[]>(sizeof(Length) + text.size());
        const auto n = static_cast<Length>(text.size());
        std::memcpy(block.get(), &n, sizeof n);
        std::memcpy(block.get() + sizeof n, text.data(), text.size());
        block_ = std::move(block);
    }

    std::unique_ptr<char[]> block_;  // the length, then the characters
};

}  // namespace ovag
