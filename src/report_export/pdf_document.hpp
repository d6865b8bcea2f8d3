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

#include "common/result.hpp"
#include "platform/files.hpp"

namespace mwb::report {

enum class PdfFont : std::uint8_t {
    Regular,
    Bold,
    Mono
};

inline constexpr float points_per_mm = 2.834646f;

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
    std::size_t page_count() const;
    // Makes the page at `index` (from 0) current again, so that a text known
    // only at the end (the page count) can be drawn on every page.
    void go_to_page(std::size_t index);
    // Draws `utf8` on the current page with its baseline at (x, y) mm.
    void text(PdfFont font, float size_pt, float grey, float x_mm, float y_mm, std::string_view utf8);
    // The advance of `utf8` in millimetres, in the face text() would draw it in.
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
