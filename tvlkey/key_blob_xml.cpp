/*
 * Reads and writes the key blob's XML document. Reader scans the document once, with a stack of
 * open elements instead of recursion, and matches each new element against the kPaths tree. Only
 * the first element at each field's path gathers its text, as pieces that point into the document.
 * After a successful scan, read resolves each field's pieces twice: once to count the bytes and
 * once into a zeroed allocation of exactly that size. Writer uses the same two passes, counting
 * with a null output and then writing into a buffer of the counted size.
 */
#include "key_blob_xml.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace tvlkey {
namespace {

// The element paths of the fields, as a tree of names below the document.
struct PathNode {
    // Index of the parent entry in kPaths.
    std::string_view name;
    int parent;
    // Index into BlobTexts, or -1 for an element that only holds other elements.
    int field;
};
// Each index is also a bit position in the seen masks used by childPath, so the table must stay
// shorter than the bit width of unsigned.
constexpr PathNode kPaths[] = {
    {"", -1, -1},                 // 0: the document
    {"key-store", 0, -1},         // 1
    {"user-keys", 1, -1},         // 2
    {"key-pair", 2, -1},          // 3
    {"private", 3, kPrivateKey},  // 4
    {"public", 3, kPublicKey},    // 5
    {"kek", 2, kKek},             // 6
    {"shek-id", 2, kShekId},      // 7
    {"shek", 2, kShek},           // 8
};
// Marks an element outside the tree or a repeated one. childPath also gives kNoPath to every
// descendant of such an element, so its whole subtree is ignored.
constexpr int kNoPath = -1;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameChar(char c) {
    return !isBlank(c) && std::strchr("/<>='\"&!?", c) == nullptr && c != '\0';
}

// A piece of an element's text as it stands in the document.
struct TextPiece {
    std::string_view raw;
    bool verbatim;  // CDATA: no references to resolve
};

// The code point of the reference at the start of text (which begins with '&'), and its length.
std::optional<unsigned long> referenceAt(std::string_view text, std::size_t& length) {
    // A reference must be at most 11 characters including its ';'. For example "&#x10FFFF;" has
    // its ';' at index 9. This bound also keeps the digit loop from overflowing.
    const std::size_t end = text.find(';');
    if (end == std::string_view::npos || end > 10) return std::nullopt;
    length = end + 1;
    const std::string_view name = text.substr(1, end - 1);
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "amp") return '&';
    if (name == "quot") return '"';
    if (name == "apos") return '\'';
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    // Only a lower-case 'x' selects hex. "&#X41;" keeps hex false, so 'X' fails as a decimal digit
    // and the reference is refused.
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    unsigned long value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        // Example: "&#x41;" gives digits "41", value 4*16+1 = 65 ('A') and length 6.
        value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
    }
    // NUL would cut the text short; surrogates and values past Unicode are no characters.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return value;
}

std::size_t utf8Length(unsigned long code) {
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// Writes the UTF-8 form of code when out is given; its length either way.
std::size_t putUtf8(unsigned long code, char* out) {
    const std::size_t length = utf8Length(code);
    if (out != nullptr) {
        // kLead is indexed by the length. Continuation bytes are filled from the end, six bits
        // each. Example: 0xE9 gives out[1] = 0x80|0x29 = 0xA9, then code becomes 3 and out[0] =
        // 0xC0|3 = 0xC3.
        static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        for (std::size_t i = length - 1; i > 0; --i, code >>= 6)
            out[i] = static_cast<char>(0x80 | (code & 0x3F));
        out[0] = static_cast<char>(length == 1 ? code : (kLead[length] | code));
    }
    return length;
}

// The scan runs this on every piece of character data before storing it. That is what lets resolve
// dereference referenceAt's result without checking it.
bool referencesAreValid(std::string_view text) {
    for (std::size_t i = text.find('&'); i != std::string_view::npos; i = text.find('&', i)) {
        std::size_t length = 0;
        if (!referenceAt(text.substr(i), length)) return false;
        // Moves past the whole reference, so the next search starts after its ';'.
        i += length;
    }
    return true;
}

// Writes the resolved text of the pieces when out is given; its length either way.
std::size_t resolve(const std::vector<TextPiece>& pieces, char* out) {
    // Counting and writing share this one path, so the write pass fills exactly the bytes the
    // count pass measured.
    std::size_t written = 0;
    for (const TextPiece& piece : pieces) {
        for (std::size_t i = 0; i < piece.raw.size();) {
            std::size_t length = 1;
            if (!piece.verbatim && piece.raw[i] == '&') {
                // This is a non-verbatim piece, which the scan has already passed through
                // referencesAreValid.
                const unsigned long code = *referenceAt(piece.raw.substr(i), length);
                written += putUtf8(code, out != nullptr ? out + written : nullptr);
            } else {
                if (out != nullptr) out[written] = piece.raw[i];
                ++written;
            }
            i += length;
        }
    }
    return written;
}

struct OpenElement {
    std::string_view name;
    int path;
    // One bit per kPaths index, for the children already met under this one element.
    unsigned seenPaths;  // path children already met once: only the first one counts
};

class Reader {
public:
    explicit Reader(std::string_view document) : text_(document) {}

    BlobXmlResult read(BlobTexts& texts) {
        const BlobXmlResult result = scan();
        if (result != BlobXmlResult::read) return result;
        for (int field = 0; field < kBlobFieldCount; ++field) {
            // A present but empty element, such as <kek/>, gets a one-byte empty text; an absent
            // one stays null.
            if (!present_[field]) continue;
            const std::size_t length = resolve(pieces_[field], nullptr);
            TextPtr value(static_cast<char*>(calloc(length + 1, 1)));
            // An allocation failure is reported as malformed. Fields placed in earlier turns of
            // the loop stay in texts.
            if (!value) return BlobXmlResult::malformed;
            resolve(pieces_[field], value.get());
            texts[field] = std::move(value);
        }
        return BlobXmlResult::read;
    }

private:
    // The CDATA and comment prefixes are tested before the general "<!". Otherwise they would be
    // refused as a DTD.
    BlobXmlResult scan() {
        while (at_ < text_.size()) {
            std::optional<BlobXmlResult> failure;
            if (text_[at_] != '<')
                failure = characterData();
            else if (startsWith("<?"))
                failure = skipPast("?>");
            else if (startsWith("<!--"))
                failure = skipPast("-->");
            else if (startsWith("<![CDATA["))
                failure = cdata();
            else if (startsWith("<!"))
                failure = BlobXmlResult::malformed;  // no DTDs in a blob
            else if (startsWith("</"))
                failure = endTag();
            else
                failure = startTag();
            if (failure) return *failure;
        }
        // An element still open at the end refuses the document. An empty or all-blank document
        // reads with every field null.
        return open_.empty() ? BlobXmlResult::read : BlobXmlResult::malformed;
    }

    bool startsWith(std::string_view prefix) const { return text_.substr(at_).starts_with(prefix); }

    std::optional<BlobXmlResult> skipPast(std::string_view end) {
        const std::size_t found = text_.find(end, at_);
        if (found == std::string_view::npos) return BlobXmlResult::malformed;
        at_ = found + end.size();
        return std::nullopt;
    }

    std::optional<BlobXmlResult> characterData() {
        // find gives npos when no '<' follows; min clamps that to the end of the text.
        const std::size_t end = std::min(text_.find('<', at_), text_.size());
        const std::string_view data = text_.substr(at_, end - at_);
        at_ = end;
        // Outside every element only blanks may appear.
        if (open_.empty()) {
            for (char c : data)
                if (!isBlank(c)) return BlobXmlResult::malformed;
            return std::nullopt;
        }
        if (!referencesAreValid(data)) return BlobXmlResult::malformed;
        addText({data, false});
        return std::nullopt;
    }

    std::optional<BlobXmlResult> cdata() {
        const std::size_t begin = at_ + 9;
        // The empty-stack test comes first, so skipPast is not run for CDATA outside any element.
        if (open_.empty() || skipPast("]]>")) return BlobXmlResult::malformed;
        // Example: "<![CDATA[ab]]>" at 0 gives begin 9 and at_ 14, so the piece is substr(9, 14 -
        // 3 - 9 = 2), which is "ab".
        addText({text_.substr(begin, at_ - 3 - begin), true});
        return std::nullopt;
    }

    void addText(TextPiece piece) {
        // Pieces are kept only for an element at a field's path. When a field element has
        // children, the text pieces around them are joined in order, and the children's own text
        // is dropped.
        const int path = open_.back().path;
        if (path != kNoPath && kPaths[path].field >= 0)
            pieces_[kPaths[path].field].push_back(piece);
    }

    // Returns an empty view when the current character cannot start a name; callers treat that as
    // malformed.
    std::string_view name() {
        const std::size_t begin = at_;
        while (at_ < text_.size() && isNameChar(text_[at_]))
            ++at_;
        return text_.substr(begin, at_ - begin);
    }

    void skipBlanks() {
        while (at_ < text_.size() && isBlank(text_[at_]))
            ++at_;
    }

    std::optional<BlobXmlResult> endTag() {
        at_ += 2;
        const std::string_view closing = name();
        skipBlanks();
        // The closing name must equal the innermost open name, and blanks may come before '>'.
        if (open_.empty() || closing != open_.back().name || !startsWith(">"))
            return BlobXmlResult::malformed;
        ++at_;
        open_.pop_back();
        return std::nullopt;
    }

    std::optional<BlobXmlResult> startTag() {
        ++at_;
        const std::string_view opening = name();
        if (opening.empty()) return BlobXmlResult::malformed;
        // The depth test comes before the push, so with 64 elements open the 65th is refused as
        // tooDeep.
        if (open_.size() == kMaxBlobXmlDepth) return BlobXmlResult::tooDeep;
        // Attributes carry nothing of a key blob; they are checked for form and passed over.
        for (;;) {
            skipBlanks();
            if (startsWith(">") || startsWith("/>")) break;
            const std::string_view attribute = name();
            skipBlanks();
            if (attribute.empty() || !startsWith("=")) return BlobXmlResult::malformed;
            ++at_;
            skipBlanks();
            // A quoted value runs to the next quote of the same kind. Its contents are not checked
            // for references.
            if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\''))
                return BlobXmlResult::malformed;
            const std::size_t close = text_.find(text_[at_], at_ + 1);
            if (close == std::string_view::npos) return BlobXmlResult::malformed;
            at_ = close + 1;
        }
        // The path is worked out before the push, so childPath looks at the parent's entry. A
        // self-closing field element still sets present_.
        open_.push_back({opening, childPath(opening), 0});
        if (const int path = open_.back().path; path != kNoPath && kPaths[path].field >= 0)
            present_[kPaths[path].field] = true;
        // A self-closing element is popped at once, so it can never gather text.
        if (startsWith("/>")) {
            at_ += 2;
            open_.pop_back();
        } else {
            ++at_;
        }
        return std::nullopt;
    }

    // The path of a new element under the innermost open one (the document when none is).
    int childPath(std::string_view elementName) {
        const int parentPath = open_.empty() ? 0 : open_.back().path;
        // The seen mask belongs to this parent. For example, a second <kek> under the same
        // <user-keys> gets kNoPath, and so does a second <user-keys> under <key-store>, together
        // with everything inside it.
        unsigned& seen = open_.empty() ? documentSeen_ : open_.back().seenPaths;
        if (parentPath == kNoPath) return kNoPath;
        // Starts at 1 because entry 0 is the document itself, never a child.
        for (int path = 1; path < static_cast<int>(std::size(kPaths)); ++path) {
            if (kPaths[path].parent != parentPath || kPaths[path].name != elementName) continue;
            if (seen & (1u << path)) return kNoPath;
            seen |= 1u << path;
            return path;
        }
        return kNoPath;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::vector<OpenElement> open_;
    // Seen mask for top-level elements, so only the first <key-store> counts.
    unsigned documentSeen_ = 0;
    std::array<bool, kBlobFieldCount> present_{};
    // Views into text_, so the document must outlive the scan and the resolve that follows it.
    std::array<std::vector<TextPiece>, kBlobFieldCount> pieces_;
};

// Counts the document's length, or writes it when out is given.
class Writer {
public:
    explicit Writer(char* out) : out_(out) {}

    // With a null out_ this only counts, which is how writeBlobXml sizes the buffer.
    void put(std::string_view text) {
        if (out_ != nullptr) std::memcpy(out_ + length_, text.data(), text.size());
        length_ += text.size();
    }

    // An element with a text, in the property tree's escaping: the five markup characters as
    // entities, and the first blank of an all-blank text as a character reference.
    void element(std::string_view name, std::string_view value) {
        // An empty value becomes a self-closing element. Each value must be a NUL-terminated text,
        // since it is read into the view.
        if (value.empty()) {
            put("<"), put(name), put("/>");
            return;
        }
        put("<"), put(name), put(">");
        // Only spaces count as blank here. Example: "  " is written as "&#32; ".
        if (value.find_first_not_of(' ') == std::string_view::npos) {
            put("&#32;"), put(value.substr(1));
        } else {
            for (char c : value) {
                switch (c) {
                    case '<':
                        put("&lt;");
                        break;
                    case '>':
                        put("&gt;");
                        break;
                    case '&':
                        put("&amp;");
                        break;
                    case '"':
                        put("&quot;");
                        break;
                    case '\'':
                        put("&apos;");
                        break;
                    default:
                        put(std::string_view(&c, 1));
                        break;
                }
            }
        }
        put("</"), put(name), put(">");
    }

    void document(const std::array<const char*, kBlobFieldCount>& values) {
        put("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<key-store><user-keys><key-pair>");
        element("private", values[kPrivateKey]);
        element("public", values[kPublicKey]);
        put("</key-pair>");
        element("kek", values[kKek]);
        element("shek-id", values[kShekId]);
        element("shek", values[kShek]);
        put("</user-keys></key-store>");
    }

    std::size_t length() const { return length_; }

private:
    char* out_;
    std::size_t length_ = 0;
};

}  // namespace

BlobXmlResult readBlobXml(std::string_view document, BlobTexts& texts) {
    return Reader(document).read(texts);
}

// The first Writer only counts. The second writes into a zeroed area one byte larger, so the text
// ends with a NUL. length excludes that NUL and is left unchanged when the allocation fails.
TextPtr writeBlobXml(const std::array<const char*, kBlobFieldCount>& values, std::size_t& length) {
    Writer counter(nullptr);
    counter.document(values);
    TextPtr text(static_cast<char*>(calloc(counter.length() + 1, 1)));
    if (!text) return nullptr;
    Writer(text.get()).document(values);
    length = counter.length();
    return text;
}

}  // namespace tvlkey
