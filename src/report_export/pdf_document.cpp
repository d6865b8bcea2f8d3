#include "report_export/pdf_document.hpp"

#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_fontdef.h>
#include <hpdf_objects.h>
#include <hpdf_streams.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.hpp"

namespace mwb::report {
namespace embedded {
// DejaVu Sans, embedded at build time (see CMakeLists.txt).
extern const unsigned char dejavu_sans[];
extern const std::size_t dejavu_sans_size;
}  // namespace embedded

namespace {

constexpr std::size_t save_piece = 8192;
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

bool fits_win_ansi(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto cp = utf8::next(text, pos);
        if (!cp) {
            ++pos;
            continue;
        }
        if (*cp != U'?' && win_ansi_byte(*cp) == '?') return false;
    }
    return true;
}

std::string to_win_ansi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (auto cp = utf8::next(text, pos)) {
            out += win_ansi_byte(*cp);
            continue;
        }
        // Not UTF-8: one "?" for the byte that starts the bad sequence.
        out += '?';
        ++pos;
    }
    return out;
}

struct PdfDocument::State {
    HPDF_Doc doc = nullptr;
    HPDF_Page page = nullptr;
    std::array<HPDF_Font, 3> fonts{};
    // DejaVu Sans in the UTF-8 encoding, loaded when a text first needs it.
    HPDF_Font unicode = nullptr;
    std::vector<HPDF_Page> pages;
    bool in_text = false;
    HPDF_Font font = nullptr;
    float size = 0.0f;
    float grey = -1.0f;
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

    // The font a text is drawn in, its bytes for that font's encoding and
    // whether they are UTF-8.
    struct Face {
        HPDF_Font font;
        std::string bytes;
        bool utf8;
    };
    Face face(PdfFont font_asked, std::string_view utf8) {
        if (!fits_win_ansi(utf8)) {
            if (HPDF_Font wide = unicode_font()) return {wide, to_unicode_text(utf8), true};
        }
        return {fonts[static_cast<std::size_t>(font_asked)], to_win_ansi(utf8), false};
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

void PdfDocument::add_page() {
    State& s = *state_;
    s.end_text();
    s.page = HPDF_AddPage(s.doc);
    if (!s.page) return;  // the failure is kept and reported by save()
    HPDF_Page_SetWidth(s.page, 612.0f);
    HPDF_Page_SetHeight(s.page, 792.0f);
    s.pages.push_back(s.page);
    s.font = nullptr;
    s.grey = -1.0f;
}

std::size_t PdfDocument::page_count() const { return state_->pages.size(); }

void PdfDocument::go_to_page(std::size_t index) {
    State& s = *state_;
    if (index >= s.pages.size()) return;
    s.end_text();
    s.page = s.pages[index];
    s.font = nullptr;
    s.grey = -1.0f;
}

void PdfDocument::text(PdfFont font, float size_pt, float grey, float x_mm, float y_mm, std::string_view utf8) {
    State& s = *state_;
    if (!s.page || utf8.empty()) return;
    if (!s.in_text) {
        HPDF_Page_BeginText(s.page);
        s.in_text = true;
    }
    auto [face, bytes, is_utf8] = s.face(font, utf8);
    if (face != s.font || size_pt != s.size) {
        HPDF_Page_SetFontAndSize(s.page, face, size_pt);
        s.font = face;
        s.size = size_pt;
    }
    // The layout wraps every text long before this; a string libharu would
    // refuse must not cost the whole document.
    bytes.resize(whole_prefix(bytes, max_string, is_utf8));
    if (grey != s.grey) {
        HPDF_Page_SetRGBFill(s.page, grey, grey, grey);
        s.grey = grey;
    }
    HPDF_Page_SetTextMatrix(s.page, 1.0f, 0.0f, 0.0f, 1.0f, x_mm * points_per_mm, y_mm * points_per_mm);
    HPDF_Page_ShowText(s.page, bytes.c_str());
}

float PdfDocument::text_width(PdfFont font, float size_pt, std::string_view utf8) {
    const auto [face, bytes, is_utf8] = state_->face(font, utf8);
    if (!face) return 0.0f;
    // Widths add up, so a text longer than libharu measures at once is
    // measured in pieces.
    double units = 0.0;
    for (std::string_view rest(bytes); !rest.empty();) {
        const std::size_t piece = whole_prefix(rest, max_string, is_utf8);
        units +=
            HPDF_Font_TextWidth(face, reinterpret_cast<const HPDF_BYTE*>(rest.data()), static_cast<HPDF_UINT>(piece))
                .width;
        rest.remove_prefix(piece);
    }
    return static_cast<float>(units / 1000.0 * size_pt / points_per_mm);
}

Result<void> PdfDocument::save(platform::File& out) {
    State& s = *state_;
    s.end_text();
    if (s.error == HPDF_OK) HPDF_SaveToStream(s.doc);
    if (s.error != HPDF_OK) return fail(s.writer_error());
    HPDF_BYTE piece[save_piece];
    for (;;) {
        HPDF_UINT32 size = save_piece;
        const HPDF_STATUS status = HPDF_ReadFromStream(s.doc, piece, &size);
        if (size > 0) {
            auto written = platform::write_all(out, std::string_view(reinterpret_cast<const char*>(piece), size));
            if (!written) return fail(written.error());
        }
        if (status == HPDF_STREAM_EOF) break;
        if (status != HPDF_OK) {
            if (s.error == HPDF_OK) s.error = status;
            return fail(s.writer_error());
        }
    }
    // The saved copy is no longer needed; the pages stay until the document goes.
    HPDF_ResetStream(s.doc);
    return {};
}

}  // namespace mwb::report
