#pragma once
// The PDF writer under the report: a document of US-Letter pages with text
// in the three standard fonts (Helvetica, Helvetica-Bold, Courier), placed
// by millimetres from the page's bottom-left corner in a grey fill, built in
// memory by libharu and saved through the file port. The document holds any
// number of pages.
//
// A text that WinAnsiEncoding holds whole is drawn in the standard font asked
// for. A text with a character outside it (Greek, Cyrillic, most of Latin
// Extended) is drawn as written, at the same position and size, in DejaVu
// Sans: the program carries the font and embeds the glyphs the document uses.
// A control character becomes a space and a byte that is not UTF-8 "?" (in
// DejaVu Sans U+FFFD), so no text can reach the document's structure
// (libharu escapes the string delimiters and backslashes itself).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace mwb::report {

enum class PdfFont : std::uint8_t {
    Regular,
    Bold,
    Mono
};

inline constexpr float points_per_mm = 2.834646f;

// A fill colour, each part from 0 to 1.
struct PdfColour {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    bool operator==(const PdfColour&) const = default;
};
constexpr PdfColour pdf_grey(float level) { return {level, level, level}; }

// A text made ready to draw: the face it is drawn in chosen and its bytes
// encoded once, so that measuring it and drawing it decode it no more.
class PdfText {
public:
    PdfText() = default;

private:
    friend class PdfDocument;
    void* face_ = nullptr;  // the writer's font
    std::string bytes_;     // in the face's encoding
    bool utf8_ = false;     // the face's encoding is UTF-8
};

class PdfDocument {
public:
    // A document with `title` in its information dictionary, PDF 1.3,
    // compressed page content. Fails when the writer cannot start (memory).
    static Result<PdfDocument> create(std::string_view title);
    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    ~PdfDocument();

    // Adds a US-Letter page (612 by 792 points) and makes it current.
    void add_page();
    // Adds a US-Letter page before the page at `index` (from 0; at the end
    // when `index` is the page count) and makes it current: pages whose
    // content is known last can still come first.
    void insert_page(std::size_t index);
    std::size_t page_count() const;
    // Makes the page at `index` (from 0) current again, so that a text known
    // only at the end (the page count) can be drawn on every page.
    void go_to_page(std::size_t index);

    // `utf8` in the face `font` asks for (or the Unicode font, for a text
    // WinAnsiEncoding does not hold), ready to measure and draw.
    PdfText prepare(PdfFont font, std::string_view utf8);
    // The advance of a prepared text in millimetres.
    float width(const PdfText& text, float size_pt);
    // Draws a prepared text on the current page with its baseline at (x, y) mm.
    void draw(const PdfText& text, float size_pt, PdfColour colour, float x_mm, float y_mm);
    // prepare() and draw() in one.
    void text(PdfFont font, float size_pt, PdfColour colour, float x_mm, float y_mm, std::string_view utf8);
    // prepare() and width() in one.
    float text_width(PdfFont font, float size_pt, std::string_view utf8);

    // Writes the whole document to `out` in pieces of up to 8192 bytes. The
    // writer's own failure (also one met while drawing) is a general error
    // "PDF writer error 0x{:04X} (detail {})"; a write failure is returned.
    Result<void> save(platform::File& out);

private:
    struct State;
    explicit PdfDocument(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Whether WinAnsiEncoding holds every character of `text` (a control
// character and a byte that is not UTF-8 count as held: they are drawn as a
// space and "?").
bool fits_win_ansi(std::string_view text);

// The WinAnsiEncoding (Windows-1252) bytes of UTF-8 `text`: characters
// outside it, and bytes that are not UTF-8, become "?"; control characters
// (below U+0020 and U+007F to U+009F) become a space. One byte per
// character, so lengths in characters are kept.
std::string to_win_ansi(std::string_view text);

}  // namespace mwb::report
