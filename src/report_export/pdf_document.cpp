#include "report_export/pdf_document.hpp"

#include <hpdf.h>

#include <array>
#include <cstdio>
#include <utility>

#include "common/utf8.hpp"

namespace mwb::report {
namespace {

constexpr std::size_t save_piece = 8192;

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

}  // namespace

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
    std::size_t pages = 0;
    bool in_text = false;
    int font = -1;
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
    ++s.pages;
    s.font = -1;
    s.grey = -1.0f;
}

std::size_t PdfDocument::page_count() const { return state_->pages; }

void PdfDocument::text(PdfFont font, float size_pt, float grey, float x_mm, float y_mm, std::string_view utf8) {
    State& s = *state_;
    if (!s.page || utf8.empty()) return;
    if (!s.in_text) {
        HPDF_Page_BeginText(s.page);
        s.in_text = true;
    }
    const int index = static_cast<int>(font);
    if (index != s.font || size_pt != s.size) {
        HPDF_Page_SetFontAndSize(s.page, s.fonts[static_cast<std::size_t>(index)], size_pt);
        s.font = index;
        s.size = size_pt;
    }
    if (grey != s.grey) {
        HPDF_Page_SetRGBFill(s.page, grey, grey, grey);
        s.grey = grey;
    }
    HPDF_Page_SetTextMatrix(s.page, 1.0f, 0.0f, 0.0f, 1.0f, x_mm * points_per_mm, y_mm * points_per_mm);
    HPDF_Page_ShowText(s.page, to_win_ansi(utf8).c_str());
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
