// A text held inside its object when it is short (up to 47 characters), on the heap beyond
// that. Reads as a std::string_view.
//
// An event's id, start and update time are read by every lookup and by the pairing of a pass,
// for thousands of events that no longer fit in the processor's cache. As std::string (whose
// own buffer holds fifteen characters) each of them is a second allocation elsewhere in
// memory: finding an event and comparing its id waited for the event, then for its id. Held
// in place, they arrive with the event's other fields. Google's ids are 26 characters (35 and
// 43 for a changed occurrence of a series), starts and update times 24 to 29.
#pragma once

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace ovag {

class InlineText {
  public:
    static constexpr std::size_t kInline = 47;

    InlineText() noexcept = default;
    InlineText(std::string_view text) { assign(text); }                          // NOLINT: a text
    InlineText(const std::string& text) : InlineText(std::string_view(text)) {}  // NOLINT
    InlineText(const char* text) : InlineText(std::string_view(text)) {}         // NOLINT
    InlineText(const InlineText& other) { assign(other.view()); }
    InlineText(InlineText&& other) noexcept { take(other); }
    ~InlineText() { release(); }

    InlineText& operator=(const InlineText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    InlineText& operator=(InlineText&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    InlineText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    InlineText& operator=(const std::string& text) { return *this = std::string_view(text); }
    InlineText& operator=(const char* text) { return *this = std::string_view(text); }

    std::string_view view() const noexcept {
        if (len_ != kOnHeap) return {bytes_, len_};
        return {heapData(), heapSize()};
    }
    operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as a text
    std::string str() const { return std::string(view()); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return len_ == 0; }

    friend bool operator==(const InlineText& a, const InlineText& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const InlineText& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const InlineText& a, const std::string& b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const InlineText& a, const char* b) noexcept { return a.view() == b; }
    friend std::string operator+(const InlineText& a, std::string_view b) {
        return a.str().append(b);
    }
    friend std::string operator+(std::string_view a, const InlineText& b) {
        return std::string(a).append(b.view());
    }
    friend std::ostream& operator<<(std::ostream& out, const InlineText& t) {
        return out << t.view();
    }

  private:
    static constexpr unsigned char kOnHeap = 0xFF;

    // On the heap, the first bytes hold the characters' address and their count.
    char* heapData() const noexcept {
        char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    std::size_t heapSize() const noexcept {
        std::size_t n;
        std::memcpy(&n, bytes_ + sizeof(char*), sizeof n);
        return n;
    }

    void assign(std::string_view text) {
        if (text.size() <= kInline) {
            // memmove: `text` may be a part of this very text, inline or on the heap.
            char* old = len_ == kOnHeap ? heapData() : nullptr;
            std::memmove(bytes_, text.data(), text.size());
            len_ = static_cast<unsigned char>(text.size());
            delete[] old;
            return;
        }
        // A new block before the old one goes: `text` may be a view of it.
        char* block = new char[text.size()];
        std::memcpy(block, text.data(), text.size());
        release();
        const std::size_t n = text.size();
        std::memcpy(bytes_, &block, sizeof block);
        std::memcpy(bytes_ + sizeof block, &n, sizeof n);
        len_ = kOnHeap;
    }
    void take(InlineText& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        len_ = other.len_;
        other.len_ = 0;
    }
    void release() noexcept {
        if (len_ == kOnHeap) delete[] heapData();
        len_ = 0;
    }

    alignas(char*) char bytes_[kInline];
    unsigned char len_ = 0;  // the characters held in place, or kOnHeap
};

static_assert(sizeof(InlineText) == 48);
static_assert(InlineText::kInline >= sizeof(char*) + sizeof(std::size_t));

}  // namespace ovag
