#include "report_export/pdf_document.hpp"

#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_fontdef.h>
#include <hpdf_objects.h>
#include <hpdf_pages.h>
#include <hpdf_streams.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

namespace mwb::report {
namespace embedded {
// DejaVu Sans, embedded at build time (see CMakeLists.txt).
extern const unsigned char dejavu_sans[];
extern const std::size_t dejavu_sans_size;
}  // namespace embedded

namespace {

constexpr std::size_t save_piece = 8192;
// A content stream shorter than this is saved as it is.
constexpr HPDF_UINT32 smallest_compressed = 512;
// Pages under one node of the page tree: the root then holds up to 32,767
// such nodes, where a flat tree holds 32,767 pages in all.
constexpr HPDF_UINT pages_per_node = 1024;
constexpr char32_t replacement_character = 0xFFFD;
// The longest string libharu measures or shows at once, in bytes.
constexpr std::size_t max_string = HPDF_LIMIT_MAX_STRING_LEN;

// The length of the longest start of `bytes` of at most `max` bytes that
// does not end inside a UTF-8 sequence (WinAnsi bytes never continue one
// another, so any cut of them is whole).
std::size_t whole_prefix(std::string_view bytes, std::size_t max, bool utf8) {
    if (bytes.size() <= max) return bytes.size();
    std::size_t cut = max;
    if (utf8) {
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
    }
    return cut;
}

// The characters of Windows-1252 at bytes 0x80 to 0x9F, 0 where it has none.
constexpr std::array<char32_t, 32> cp1252_high = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char win_ansi_byte(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return ' ';
    if (cp < 0x7F || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(static_cast<unsigned char>(cp));
    for (std::size_t i = 0; i < cp1252_high.size(); ++i) {
        if (cp1252_high[i] == cp) return static_cast<char>(static_cast<unsigned char>(0x80 + i));
    }
    return '?';
}

// The UTF-8 a text is drawn with in the Unicode font: a control character
// becomes a space; a byte that is not UTF-8, and a character beyond the
// Basic Multilingual Plane (which libharu's UTF-8 encoder does not map),
// U+FFFD.
std::string to_unicode_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = replacement_character;
        if (auto next = utf8::next(text, pos)) {
            cp = *next;
        } else {
            ++pos;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) cp = U' ';
        if (cp > 0xFFFF) cp = replacement_character;
        utf8::append(out, cp);
    }
    return out;
}

// The text form of a character in the Unicode font is its UTF-16 code unit
// (libharu's UTF-8 encoder writes the Basic Multilingual Plane as is), so the
// map back to Unicode is the identity. libharu writes its encoding map in the
// font's ToUnicode, which readers reject; this one they read.
std::string identity_to_unicode_map() {
    std::string text =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // One range for each high byte outside the surrogates, 100 to a block.
    std::vector<unsigned> highs;
    for (unsigned high = 0; high < 256; ++high) {
        if (high < 0xD8 || high > 0xDF) highs.push_back(high);
    }
    for (std::size_t first = 0; first < highs.size(); first += 100) {
        const std::size_t count = std::min<std::size_t>(100, highs.size() - first);
        text += std::to_string(count) + " beginbfrange\n";
        for (std::size_t i = first; i < first + count; ++i) {
            char range[32];
            std::snprintf(range, sizeof range, "<%02X00> <%02XFF> <%02X00>\n", highs[i], highs[i], highs[i]);
            text += range;
        }
        text += "endbfrange\n";
    }
    return text + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

}  // namespace

namespace {

// The WinAnsi bytes of `text`, decoded once: a character WinAnsi does not
// hold becomes "?", or, with `stop_at_misfit`, ends the encoding with false.
bool encode_win_ansi(std::string_view text, std::string& out, bool stop_at_misfit) {
    out.clear();
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x20 && byte < 0x7F) {  // printable ASCII stands as it is
            out += static_cast<char>(byte);
            ++pos;
            continue;
        }
        if (auto cp = utf8::next(text, pos)) {
            const char mapped = win_ansi_byte(*cp);
            if (mapped == '?' && *cp != U'?' && stop_at_misfit) return false;
            out += mapped;
            continue;
        }
        // Not UTF-8: one "?" for the byte that starts the bad sequence.
        out += '?';
        ++pos;
    }
    return true;
}

}  // namespace

bool fits_win_ansi(std::string_view text) {
    std::string bytes;
    return encode_win_ansi(text, bytes, true);
}

std::string to_win_ansi(std::string_view text) {
    std::string out;
    encode_win_ansi(text, out, false);
    return out;
}

namespace {

// Compresses content streams on helper threads (one for each core, started
// as work comes) while the document is still drawn, so that saving it only
// copies bytes.
class StreamCompressor {
public:
    StreamCompressor() : max_threads_(std::max(1u, std::thread::hardware_concurrency())) {}
    StreamCompressor(const StreamCompressor&) = delete;
    StreamCompressor& operator=(const StreamCompressor&) = delete;
    ~StreamCompressor() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& t : threads_) t.join();
    }

    // Compresses `raw` into `*out`, which stays where it is until wait_all().
    void add(std::string raw, std::string* out) {
        {
            std::lock_guard lock(mutex_);
            queue_.emplace_back(std::move(raw), out);
            if (threads_.size() < max_threads_ && threads_.size() < queue_.size() + busy_) {
                threads_.emplace_back([this] { work(); });
            }
        }
        ready_.notify_one();
    }

    // Waits until every stream given is compressed; false when one could not be.
    bool wait_all() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
        return !failed_;
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            auto [raw, out] = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
            lock.unlock();
            const bool ok = deflate_into(raw, *out);
            lock.lock();
            failed_ = failed_ || !ok;
            --busy_;
            if (queue_.empty() && busy_ == 0) idle_.notify_all();
        }
    }

    static bool deflate_into(const std::string& raw, std::string& out) {
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        out.resize(size);
        const int status =
            compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                      static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION);
        out.resize(status == Z_OK ? size : 0);
        out.shrink_to_fit();
        return status == Z_OK;
    }

    const unsigned max_threads_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable idle_;
    std::deque<std::pair<std::string, std::string*>> queue_;
    std::size_t busy_ = 0;
    bool stopping_ = false;
    bool failed_ = false;
    std::vector<std::thread> threads_;
};

// Names the filter of a stream whose bytes were compressed beforehand
// (libharu writes the dictionary's own members, then this).
HPDF_STATUS write_flate_filter(HPDF_Dict, HPDF_Stream stream) {
    return HPDF_Stream_WriteStr(stream, "/Filter /FlateDecode\012");
}

// A content stream's compressed bytes, which libharu reads when it saves
// the document: they are kept here, at their size, and not copied into its
// own buffers.
struct CompressedBytes {
    std::string bytes;
    std::size_t read = 0;

    static CompressedBytes& of(HPDF_Stream stream) { return *static_cast<CompressedBytes*>(stream->attr); }
    static HPDF_STATUS read_fn(HPDF_Stream stream, HPDF_BYTE* out, HPDF_UINT* size) {
        CompressedBytes& c = of(stream);
        const std::size_t n = std::min<std::size_t>(*size, c.bytes.size() - c.read);
        std::copy_n(c.bytes.data() + c.read, n, reinterpret_cast<char*>(out));
        c.read += n;
        const bool short_read = n < *size;
        *size = static_cast<HPDF_UINT>(n);
        return short_read ? HPDF_STREAM_EOF : HPDF_OK;
    }
    static HPDF_STATUS seek_fn(HPDF_Stream stream, HPDF_INT pos, HPDF_WhenceMode mode) {
        CompressedBytes& c = of(stream);
        const auto base = static_cast<std::int64_t>(mode == HPDF_SEEK_SET   ? 0
                                                    : mode == HPDF_SEEK_CUR ? c.read
                                                                            : c.bytes.size());
        const std::int64_t at = base + pos;
        if (at < 0 || at > static_cast<std::int64_t>(c.bytes.size())) return HPDF_STREAM_EOF;
        c.read = static_cast<std::size_t>(at);
        return HPDF_OK;
    }
    static HPDF_INT32 tell_fn(HPDF_Stream stream) { return static_cast<HPDF_INT32>(of(stream).read); }
    static HPDF_UINT32 size_fn(HPDF_Stream stream) { return static_cast<HPDF_UINT32>(of(stream).bytes.size()); }
};

// Where the saved document goes: straight into the file, in pieces of 8192
// bytes, not first into a copy of the whole document in memory.
struct SaveTarget {
    platform::File* file = nullptr;
    std::string buffer;
    std::optional<Error> error;

    bool flush() {
        if (error) return false;
        if (auto written = platform::write_all(*file, buffer); !written) error = written.error();
        buffer.clear();
        return !error;
    }
    static HPDF_STATUS write_fn(HPDF_Stream stream, const HPDF_BYTE* bytes, HPDF_UINT size) {
        auto& t = *static_cast<SaveTarget*>(stream->attr);
        std::string_view rest(reinterpret_cast<const char*>(bytes), size);
        while (!rest.empty()) {
            const std::size_t n = std::min(rest.size(), save_piece - t.buffer.size());
            t.buffer.append(rest.substr(0, n));
            rest.remove_prefix(n);
            if (t.buffer.size() == save_piece && !t.flush()) return HPDF_FILE_IO_ERROR;
        }
        return HPDF_OK;
    }
};

}  // namespace

struct PdfDocument::State {
    HPDF_Doc doc = nullptr;
    HPDF_Page page = nullptr;
    std::array<HPDF_Font, 3> fonts{};
    // DejaVu Sans in the UTF-8 encoding, loaded when a text first needs it.
    HPDF_Font unicode = nullptr;
    // Every page, in order, and whether its current content stream is
    // sealed (handed to the compressor: nothing more may be drawn in it).
    struct PageSlot {
        HPDF_Page page;
        bool sealed;
    };
    std::vector<PageSlot> pages;
    std::size_t current = 0;  // the index of `page` in `pages`
    // The compressed bytes of sealed content streams; a deque, so that they
    // stay where the compressor and libharu's streams find them.
    std::deque<CompressedBytes> sealed;
    SaveTarget save_target;
    StreamCompressor compressor;
    bool in_text = false;
    HPDF_Font font = nullptr;
    float size = 0.0f;
    PdfColour fill{-1.0f, -1.0f, -1.0f};
    // The first failure libharu reported.
    HPDF_STATUS error = HPDF_OK;
    HPDF_STATUS detail = HPDF_OK;

    ~State() {
        if (doc) HPDF_Free(doc);
    }

    static void HPDF_STDCALL on_error(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data) {
        auto* self = static_cast<State*>(user_data);
        if (self->error == HPDF_OK) {
            self->error = error_no;
            self->detail = detail_no;
        }
    }

    Error writer_error() const {
        char text[64];
        std::snprintf(text, sizeof text, "PDF writer error 0x%04X (detail %u)", static_cast<unsigned>(error),
                      static_cast<unsigned>(detail));
        return Error::other(text);
    }

    void end_text() {
        if (in_text && page) HPDF_Page_EndText(page);
        in_text = false;
    }

    // Hands the current page's content stream to the compressor: the page
    // is left, and what it holds so far is final.
    void seal_current() {
        end_text();
        if (!page || pages[current].sealed) return;
        auto* attr = static_cast<HPDF_PageAttr>(page->attr);
        HPDF_Dict dict = attr->contents;
        HPDF_Stream stream = dict->stream;
        if (!stream || stream->type != HPDF_STREAM_MEMORY || dict->filter != HPDF_STREAM_FILTER_FLATE_DECODE) return;
        if (HPDF_Stream_Size(stream) < smallest_compressed) {
            // Compressing a few bytes gains nothing and costs a compressor's set-up.
            dict->filter = HPDF_STREAM_FILTER_NONE;
            return;
        }
        CompressedBytes& compressed = sealed.emplace_back();
        HPDF_Stream reader = HPDF_CallbackReader_New(doc->mmgr, &CompressedBytes::read_fn, &CompressedBytes::seek_fn,
                                                     &CompressedBytes::tell_fn, &CompressedBytes::size_fn, &compressed);
        if (!reader) {
            sealed.pop_back();
            return;  // the stream stays as it is, and libharu compresses it
        }
        std::string raw;
        raw.reserve(HPDF_Stream_Size(stream));
        for (HPDF_UINT i = 0, count = HPDF_MemStream_GetBufCount(stream); i < count; ++i) {
            HPDF_UINT length = 0;
            const HPDF_BYTE* bytes = HPDF_MemStream_GetBufPtr(stream, i, &length);
            if (bytes) raw.append(reinterpret_cast<const char*>(bytes), length);
        }
        // The stream's bytes now come from the compressor; a page that is
        // drawn on again gets a new stream (open_stream), and this one, which
        // takes no writes, is never written to.
        HPDF_Stream_Free(stream);
        dict->stream = reader;
        if (attr->stream == stream) attr->stream = reader;
        dict->filter = HPDF_STREAM_FILTER_NONE;
        dict->write_fn = &write_flate_filter;
        pages[current].sealed = true;
        compressor.add(std::move(raw), &compressed.bytes);
    }

    // Before drawing: a page whose stream was sealed gets a new one.
    void open_stream() {
        if (!pages[current].sealed) return;
        end_text();
        HPDF_Page_New_Content_Stream(page, nullptr);
        // The new stream takes the filter of the sealed one, which names none.
        static_cast<HPDF_PageAttr>(page->attr)->contents->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
        pages[current].sealed = false;
        reset_page_state();
    }

    HPDF_Font unicode_font() {
        if (unicode) return unicode;
        // libharu reads a TrueType font only from a file or from one of its
        // streams: the embedded copy goes into a memory stream, never through
        // a file another user could replace.
        HPDF_Stream data = HPDF_MemStream_New(doc->mmgr, 64 * 1024);
        if (!data) return nullptr;
        if (HPDF_Stream_Write(data, embedded::dejavu_sans, static_cast<HPDF_UINT>(embedded::dejavu_sans_size)) !=
            HPDF_OK) {
            HPDF_Stream_Free(data);
            return nullptr;
        }
        HPDF_FontDef def = HPDF_TTFontDef_Load(doc->mmgr, data, HPDF_TRUE);  // takes the stream
        if (!def) return nullptr;
        char tag[] = "MWBAAA";  // the subset tag of the embedded font's name
        HPDF_TTFontDef_SetTagName(def, tag);
        if (HPDF_Doc_RegisterFontDef(doc, def) != HPDF_OK) return nullptr;
        if (HPDF_UseUTFEncodings(doc) != HPDF_OK) return nullptr;
        HPDF_Font wide = HPDF_GetFont(doc, def->base_font, "UTF-8");
        if (!wide) return nullptr;
        auto* map = static_cast<HPDF_Dict>(HPDF_Dict_GetItem(wide, "ToUnicode", HPDF_OCLASS_DICT));
        if (map && map->stream) {
            const std::string text = identity_to_unicode_map();
            HPDF_MemStream_FreeData(map->stream);
            HPDF_Stream_Write(map->stream, reinterpret_cast<const HPDF_BYTE*>(text.data()),
                              static_cast<HPDF_UINT>(text.size()));
        }
        unicode = wide;
        return unicode;
    }

    // The face a text is drawn in and its bytes for that face's encoding.
    void prepare(PdfFont font_asked, std::string_view utf8, PdfText& out);

    void set_fill(PdfColour colour) {
        if (colour == fill) return;
        HPDF_Page_SetRGBFill(page, colour.r, colour.g, colour.b);
        fill = colour;
    }
    void reset_page_state() {
        font = nullptr;
        fill = PdfColour{-1.0f, -1.0f, -1.0f};
    }
};

PdfDocument::PdfDocument(std::unique_ptr<State> state) : state_(std::move(state)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

Result<PdfDocument> PdfDocument::create(std::string_view title) {
    auto state = std::make_unique<State>();
    state->doc = HPDF_New(&State::on_error, state.get());
    if (!state->doc) return fail(Error::other("PDF writer error: the document could not be created"));
    HPDF_SetCompressionMode(state->doc, HPDF_COMP_ALL);
    HPDF_SetPagesConfiguration(state->doc, pages_per_node);
    HPDF_SetInfoAttr(state->doc, HPDF_INFO_TITLE, to_win_ansi(title).c_str());
    const char* names[] = {"Helvetica", "Helvetica-Bold", "Courier"};
    for (std::size_t i = 0; i < state->fonts.size(); ++i) {
        state->fonts[i] = HPDF_GetFont(state->doc, names[i], "WinAnsiEncoding");
    }
    if (state->error != HPDF_OK) return fail(state->writer_error());
    return PdfDocument(std::move(state));
}

void PdfDocument::add_page() { insert_page(state_->pages.size()); }

void PdfDocument::insert_page(std::size_t index) {
    State& s = *state_;
    s.seal_current();
    HPDF_Page page = nullptr;
    if (index >= s.pages.size()) {
        page = HPDF_AddPage(s.doc);
        index = s.pages.size();
    } else {
        page = HPDF_InsertPage(s.doc, s.pages[index].page);
    }
    if (!page) return;  // the failure is kept and reported by save()
    HPDF_Page_SetWidth(page, 612.0f);
    HPDF_Page_SetHeight(page, 792.0f);
    s.pages.insert(s.pages.begin() + static_cast<std::ptrdiff_t>(index), State::PageSlot{page, false});
    s.page = page;
    s.current = index;
    s.reset_page_state();
}

std::size_t PdfDocument::page_count() const { return state_->pages.size(); }

void PdfDocument::go_to_page(std::size_t index) {
    State& s = *state_;
    if (index >= s.pages.size()) return;
    s.seal_current();
    s.page = s.pages[index].page;
    s.current = index;
    s.reset_page_state();
}

void PdfDocument::State::prepare(PdfFont font_asked, std::string_view utf8, PdfText& out) {
    if (!encode_win_ansi(utf8, out.bytes_, true)) {
        if (HPDF_Font wide = unicode_font()) {
            out.face_ = wide;
            out.bytes_ = to_unicode_text(utf8);
            out.utf8_ = true;
            return;
        }
        encode_win_ansi(utf8, out.bytes_, false);
    }
    out.face_ = fonts[static_cast<std::size_t>(font_asked)];
    out.utf8_ = false;
}

PdfText PdfDocument::prepare(PdfFont font, std::string_view utf8) {
    PdfText out;
    state_->prepare(font, utf8, out);
    return out;
}

void PdfDocument::draw(const PdfText& text, float size_pt, PdfColour colour, float x_mm, float y_mm) {
    State& s = *state_;
    auto* face = static_cast<HPDF_Font>(text.face_);
    if (!s.page || !face || text.bytes_.empty()) return;
    s.open_stream();
    if (!s.in_text) {
        HPDF_Page_BeginText(s.page);
        s.in_text = true;
    }
    if (face != s.font || size_pt != s.size) {
        HPDF_Page_SetFontAndSize(s.page, face, size_pt);
        s.font = face;
        s.size = size_pt;
    }
    s.set_fill(colour);
    HPDF_Page_SetTextMatrix(s.page, 1.0f, 0.0f, 0.0f, 1.0f, x_mm * points_per_mm, y_mm * points_per_mm);
    // The layout wraps every text long before this; a string libharu would
    // refuse must not cost the whole document.
    const std::size_t whole = whole_prefix(text.bytes_, max_string, text.utf8_);
    if (whole == text.bytes_.size()) {
        HPDF_Page_ShowText(s.page, text.bytes_.c_str());
    } else {
        HPDF_Page_ShowText(s.page, text.bytes_.substr(0, whole).c_str());
    }
}

float PdfDocument::width(const PdfText& text, float size_pt) {
    auto* face = static_cast<HPDF_Font>(text.face_);
    if (!face) return 0.0f;
    // Widths add up, so a text longer than libharu measures at once is
    // measured in pieces.
    double units = 0.0;
    for (std::string_view rest(text.bytes_); !rest.empty();) {
        const std::size_t piece = whole_prefix(rest, max_string, text.utf8_);
        units +=
            HPDF_Font_TextWidth(face, reinterpret_cast<const HPDF_BYTE*>(rest.data()), static_cast<HPDF_UINT>(piece))
                .width;
        rest.remove_prefix(piece);
    }
    return static_cast<float>(units / 1000.0 * size_pt / points_per_mm);
}

void PdfDocument::text(PdfFont font, float size_pt, PdfColour colour, float x_mm, float y_mm, std::string_view utf8) {
    if (utf8.empty()) return;
    draw(prepare(font, utf8), size_pt, colour, x_mm, y_mm);
}

float PdfDocument::text_width(PdfFont font, float size_pt, std::string_view utf8) {
    return width(prepare(font, utf8), size_pt);
}

Result<void> PdfDocument::save(platform::File& out) {
    State& s = *state_;
    s.seal_current();
    if (!s.compressor.wait_all() && s.error == HPDF_OK) s.error = HPDF_ZLIB_ERROR;
    if (s.error != HPDF_OK) return fail(s.writer_error());
    if (!s.doc->stream) s.doc->stream = HPDF_CallbackWriter_New(s.doc->mmgr, &SaveTarget::write_fn, &s.save_target);
    s.save_target = SaveTarget{&out, {}, std::nullopt};
    s.save_target.buffer.reserve(save_piece);
    if (s.doc->stream) HPDF_SaveToStream(s.doc);
    if (s.save_target.error) return fail(*s.save_target.error);
    if (!s.doc->stream && s.error == HPDF_OK) s.error = HPDF_FAILD_TO_ALLOC_MEM;
    if (s.error != HPDF_OK) return fail(s.writer_error());
    if (!s.save_target.flush()) return fail(*s.save_target.error);
    return {};
}

}  // namespace mwb::report
