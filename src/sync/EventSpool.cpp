/*
 * Keeps a pass's events in an anonymous temporary file instead of memory. `add` serializes an
 * event as a 32-bit length followed by its fields and returns the record's byte offset; `read`
 * takes such offsets back to rebuild events. Writes gather in pending_ and reach the file through
 * pwrite once the buffer holds kBufferBytes, or before any read. Offsets count every byte added,
 * so size_ runs ahead of the file by what is pending. Values are stored in the machine's own byte
 * layout.
 */
#include "sync/EventSpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace ovag {
namespace {

// A field added to TEvent must be written and read here too (and in the spool's test).
static_assert(sizeof(TEvent) == 464, "TEvent changed: see writeEvent and readEvent");

// Flushed to the file once this much waits.
constexpr std::size_t kBufferBytes = 256 * 1024;

// errno is read when this runs, so each caller calls it straight after the failing system call.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("Temporary file of the pass: " + what + ": " + std::strerror(errno));
}

void put(std::string& out, const void* p, std::size_t n) {
    out.append(static_cast<const char*>(p), n);
}
// A text is its 32-bit length followed by its bytes, with no terminator.
void putText(std::string& out, std::string_view s) {
    const auto n = static_cast<std::uint32_t>(s.size());
    put(out, &n, sizeof n);
    out.append(s);
}
// A DateTime is stored as its day count and rebuilt with DateTime(days).
void putDate(std::string& out, DateTime d) {
    const double days = d.days();
    put(out, &days, sizeof days);
}

// Walks the bytes of one event. The views that `text` returns point into the buffer being read,
// which `read` keeps alive until `readEvent` returns.
struct Reader {
    const char* p;
    const char* end;
    void get(void* to, std::size_t n) {
        // A length that runs past the event's bytes throws instead of reading beyond the buffer.
        if (static_cast<std::size_t>(end - p) < n)
            throw std::runtime_error("Temporary file of the pass: an event is cut short");
        std::memcpy(to, p, n);
        p += n;
    }
    std::string_view text() {
        std::uint32_t n = 0;
        get(&n, sizeof n);
        if (static_cast<std::size_t>(end - p) < n)
            throw std::runtime_error("Temporary file of the pass: an event is cut short");
        const std::string_view s(p, n);
        p += n;
        return s;
    }
    DateTime date() {
        double days = 0;
        get(&days, sizeof days);
        return DateTime(days);
    }
};

// Every field of the event, in one order for both directions.
void writeEvent(std::string& out, const TEvent& e) {
    // 0xFF stands for no change, and readEvent maps it back to an empty optional. A ChangeKind
    // whose value is 0xFF would therefore read back as none.
    const std::uint8_t change = e.change ? static_cast<std::uint8_t>(*e.change) : 0xFF;
    put(out, &change, sizeof change);
    // This order must match readEvent's exactly: id, start, updated, status, summary, description,
    // the ten ext fields, end, then the seven Google fields.
    for (std::string_view s : {e.id.view(),
                               e.startdateTime.view(),
                               e.updated.view(),
                               std::string_view(e.status),
                               std::string_view(e.summary),
                               std::string_view(e.description),
                               e.extOp.view(),
                               e.extRis.view(),
                               e.extColor.view(),
                               e.extJS.view(),
                               e.extBadge.view(),
                               e.extFileGuid.view(),
                               e.extID_WEB.view(),
                               e.extOR_N.view(),
                               e.extCOD_N.view(),
                               e.extprenotazione_online.view(),
                               std::string_view(e.enddateTime),
                               e.kind.view(),
                               e.etag.view(),
                               e.htmlLink.view(),
                               e.created.view(),
                               e.creatoremail.view(),
                               e.creatordisplayName.view(),
                               e.iCalUID.view()})
        putText(out, s);
    // The three dates, the 32-bit Tempo and the changed bits follow the texts, as readEvent reads
    // them.
    putDate(out, e.data);
    putDate(out, e.ora);
    putDate(out, e.LastModification);
    const std::int32_t tempo = e.Tempo;
    put(out, &tempo, sizeof tempo);
    const auto changed = static_cast<std::uint32_t>(e.changed.to_ulong());
    put(out, &changed, sizeof changed);
}

std::unique_ptr<TEvent> readEvent(Reader& in) {
    auto e = std::make_unique<TEvent>();
    std::uint8_t change = 0;
    in.get(&change, sizeof change);
    if (change != 0xFF) e->change = static_cast<ChangeKind>(change);
    e->id = in.text();
    e->startdateTime = in.text();
    e->updated = in.text();
    e->status = in.text();
    e->summary = in.text();
    e->description = in.text();
    // The ten ext fields, in writeEvent's order.
    for (SparseText* t :
         {&e->extOp, &e->extRis, &e->extColor, &e->extJS, &e->extBadge, &e->extFileGuid,
          &e->extID_WEB, &e->extOR_N, &e->extCOD_N, &e->extprenotazione_online})
        *t = in.text();
    e->enddateTime = in.text();
    // The seven Google fields, in writeEvent's order.
    for (SparseText* t : {&e->kind, &e->etag, &e->htmlLink, &e->created, &e->creatoremail,
                          &e->creatordisplayName, &e->iCalUID})
        *t = in.text();
    e->data = in.date();
    e->ora = in.date();
    e->LastModification = in.date();
    std::int32_t tempo = 0;
    in.get(&tempo, sizeof tempo);
    e->Tempo = tempo;
    std::uint32_t changed = 0;
    in.get(&changed, sizeof changed);
    e->changed = SyncedFields(changed);
    return e;
}

int openTemporaryFile() {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    // O_TMPFILE on a directory makes an unnamed file that disappears when its descriptor is
    // closed.
    int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without unnamed files: a named one, its name removed at once.
    std::string name = std::string(dir) + "/ovag-pass-XXXXXX";
    // mkostemp replaces XXXXXX in `name`. The unlink that follows leaves only the descriptor, so
    // the file goes away on close.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) fail("not made in " + std::string(dir));
    ::unlink(name.c_str());
    return fd;
}

}  // namespace

// Closing the descriptor frees the file, since it has no name.
EventSpool::~EventSpool() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t EventSpool::add(const TEvent& e) {
    // The file is opened on the first add, so a spool that is never used makes none.
    if (fd_ < 0) fd_ = openTemporaryFile();
    // The first event after a flush starts the buffer at the current end of the file.
    if (pending_.empty()) pendingAt_ = size_;
    const std::uint64_t at = size_;
    const std::size_t lengthAt = pending_.size();
    // A zero length is reserved first and patched once the event's size is known. An event whose
    // fields take 100 bytes, added at size_ 0, fills bytes 0 to 103; size_ becomes 104, which is
    // the next event's offset.
    const std::uint32_t none = 0;
    put(pending_, &none, sizeof none);
    writeEvent(pending_, e);
    const auto length = static_cast<std::uint32_t>(pending_.size() - lengthAt - sizeof none);
    std::memcpy(pending_.data() + lengthAt, &length, sizeof length);
    size_ += sizeof none + length;
    // Flushed once the buffer reaches 256 KiB, so memory stays bounded however many events are
    // added.
    if (pending_.size() >= kBufferBytes) flush();
    return at;
}

void EventSpool::flush() const {
    std::size_t done = 0;
    while (done < pending_.size()) {
        // pwrite may write less than asked, so the loop continues from `done`; an interrupted call
        // is retried.
        const ssize_t n = ::pwrite(fd_, pending_.data() + done, pending_.size() - done,
                                   static_cast<off_t>(pendingAt_ + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("not written");
        }
        done += static_cast<std::size_t>(n);
    }
    pendingAt_ += pending_.size();
    pending_.clear();
}

void EventSpool::readBytes(std::uint64_t at, char* to, std::size_t n) const {
    // Pending bytes go to the file first, so an event added moments ago can be read.
    if (!pending_.empty()) flush();
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd_, to + done, n - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        // A count of zero means end of file before `n` bytes, as for an offset past anything
        // written, and throws.
        if (got <= 0) fail("not read");
        done += static_cast<std::size_t>(got);
    }
}

std::unique_ptr<TEvent> EventSpool::read(std::uint64_t at) const {
    std::uint32_t length = 0;
    // Two reads: the record's length, then exactly that many bytes of fields.
    readBytes(at, reinterpret_cast<char*>(&length), sizeof length);
    std::string bytes(length, '\0');
    readBytes(at + sizeof length, bytes.data(), length);
    Reader in{bytes.data(), bytes.data() + bytes.size()};
    return readEvent(in);
}

// Events come back in the order of `at`. With kBufferBytes at 262144 and ascending offsets 0, 200,
// 300000, the first two are read with one call and the third alone. Offsets that go down make the
// unsigned difference wrap to a huge value, which ends the run, so each such event is read by
// itself.
std::vector<std::unique_ptr<TEvent>> EventSpool::read(const std::vector<std::uint64_t>& at) const {
    std::vector<std::unique_ptr<TEvent>> out;
    out.reserve(at.size());
    std::string bytes;
    for (std::size_t first = 0; first < at.size();) {
        // A run of events read with one call: those that follow closely, so that events far
        // apart (the others gone) are not read with all that lies between them.
        std::size_t last = first;
        while (last + 1 < at.size() && at[last + 1] - at[first] < kBufferBytes) ++last;
        std::uint32_t lastLength = 0;
        readBytes(at[last], reinterpret_cast<char*>(&lastLength), sizeof lastLength);
        // The span runs from the first record's offset to the end of the last record, including
        // its length word.
        bytes.resize(at[last] + sizeof lastLength + lastLength - at[first]);
        readBytes(at[first], bytes.data(), bytes.size());
        for (std::size_t i = first; i <= last; ++i) {
            const char* p = bytes.data() + (at[i] - at[first]);
            std::uint32_t length = 0;
            std::memcpy(&length, p, sizeof length);
            Reader in{p + sizeof length, p + sizeof length + length};
            out.push_back(readEvent(in));
        }
        first = last + 1;
    }
    return out;
}

// Offsets handed out before this no longer mean anything. The descriptor stays open, so later adds
// reuse the emptied file.
void EventSpool::clear() {
    pending_.clear();
    size_ = 0;
    pendingAt_ = 0;
    if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) fail("not emptied");
}

}  // namespace ovag
