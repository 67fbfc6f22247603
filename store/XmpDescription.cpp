// Editing dc:description in an XMP packet's text.
//
// The packet is read as a sequence of tags (comments, CDATA sections and
// processing instructions skipped whole); the text between tags is left alone.
// Only the x-default rdf:li of the one dc:description property is written, or the
// property inserted into an rdf:Description; the caller checks the result with a
// full XMP parser before it is used.
#include "store/XmpDescription.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace store {

namespace {

    // Packets are matched on the namespace a prefix is bound to, never on the prefix text, so any
    // prefix bound to this URI counts as dc.
    constexpr char kDcNamespace[] = "http://purl.org/dc/elements/1.1/";
    constexpr char kRdfNamespace[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
    // PacketEnd writes this as 1024 / 64 = 16 lines of 63 spaces and a line break, exactly 1024
    // bytes of padding that FitXmpPacket can later shrink or grow.
    constexpr std::size_t kNewPacketPadding = 1024;

    // Start is <a ...>, End is </a>, Empty is <a .../>; only a Start tag opens a level that later
    // tags can have as parent.
    enum class TagKind { Start, End, Empty };

    // One tag located in the packet text: begin and end let edits splice the original string
    // around it instead of writing the XML out again.
    struct Tag {
        TagKind kind = TagKind::Start;
        std::string name;
        std::size_t begin = 0; // of '<'
        std::size_t end = 0; // after '>'
        // For a start or empty tag, the innermost start tag still open; -1 at top level. ReadTags
        // gives an end tag its start tag's parent, which EndOf relies on.
        int parent = -1; // index of the enclosing start tag
        // Raw attribute text, entities not replaced, so the namespace checks in Read compare the
        // declarations exactly as they are written.
        std::vector<std::pair<std::string, std::string>> attributes; // values as written
    };

    // Only the four XML whitespace characters; other bytes, including non-ASCII ones, count as
    // part of a name or value.
    bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // The tags of the packet in order; false when it is not well-formed enough
    // to be read this way.
    bool ReadTags(const std::string& xml, std::vector<Tag>& tags)
    {
        // Indices into tags of the start tags not closed yet, innermost last.
        std::vector<int> open;
        std::size_t at = 0;
        // What is skipped whole, from its start to its end: comments, CDATA
        // sections, processing instructions and declarations (in this order:
        // "<!" starts the first two as well).
        static const std::pair<std::string, std::string> kSkipped[]
            = { { "<!--", "-->" }, { "<![CDATA[", "]]>" }, { "<?", "?>" }, { "<!", ">" } };
        // Each pass starts at a '<'; the character data between tags is never looked at here.
        while ((at = xml.find('<', at)) != std::string::npos) {
            bool skipped = false;
            // Order matters: "<!--" and "<![CDATA[" are tried before "<!", so "<!-- a > b -->" is
            // skipped to its "-->" and not cut at the first '>'.
            for (const auto& [start, end] : kSkipped) {
                if (xml.compare(at, start.size(), start) != 0)
                    continue;
                const std::size_t found = xml.find(end, at + start.size());
                // An unterminated comment, CDATA section, instruction or declaration makes the
                // whole packet unreadable, so no edit is made.
                if (found == std::string::npos)
                    return false;
                at = found + end.size();
                skipped = true;
                break;
            }
            if (skipped)
                continue;
            Tag tag;
            tag.begin = at;
            std::size_t p = at + 1;
            if (p < xml.size() && xml[p] == '/') {
                tag.kind = TagKind::End;
                ++p;
            }
            const std::size_t nameStart = p;
            // The name runs to whitespace, '>' or '/', so "<a/>" gives the name "a" and leaves
            // "/>" for the loop below.
            while (p < xml.size() && !IsSpace(xml[p]) && xml[p] != '>' && xml[p] != '/')
                ++p;
            tag.name = xml.substr(nameStart, p - nameStart);
            if (tag.name.empty())
                return false;
            // Attributes up to '>' or "/>".
            for (;;) {
                while (p < xml.size() && IsSpace(xml[p]))
                    ++p;
                if (p >= xml.size())
                    return false;
                if (xml[p] == '>') {
                    ++p;
                    break;
                }
                // "/>" only ends a start tag, which then becomes Empty; for "</a/>" this fails and
                // the end-tag check just below refuses it.
                if (xml[p] == '/' && p + 1 < xml.size() && xml[p + 1] == '>' && tag.kind == TagKind::Start) {
                    tag.kind = TagKind::Empty;
                    p += 2;
                    break;
                }
                // End tags carry no attributes: anything but whitespace before their '>' rejects
                // the packet.
                if (tag.kind == TagKind::End)
                    return false;
                const std::size_t attrStart = p;
                while (p < xml.size() && !IsSpace(xml[p]) && xml[p] != '=' && xml[p] != '>' && xml[p] != '/')
                    ++p;
                const std::string name = xml.substr(attrStart, p - attrStart);
                while (p < xml.size() && IsSpace(xml[p]))
                    ++p;
                if (name.empty() || p >= xml.size() || xml[p] != '=')
                    return false;
                ++p;
                while (p < xml.size() && IsSpace(xml[p]))
                    ++p;
                // Values must be quoted; the same quote character closes them, so a='x"y' holds
                // x"y.
                if (p >= xml.size() || (xml[p] != '"' && xml[p] != '\''))
                    return false;
                const std::size_t close = xml.find(xml[p], p + 1);
                if (close == std::string::npos)
                    return false;
                tag.attributes.emplace_back(name, xml.substr(p + 1, close - p - 1));
                p = close + 1;
            }
            tag.end = p;
            // Taken before popping, then replaced for an end tag, so an end tag always shares its
            // start tag's parent.
            tag.parent = open.empty() ? -1 : open.back();
            if (tag.kind == TagKind::End) {
                // An end tag with nothing open or with a different name, as in "<a><b></a>", makes
                // the packet unreadable.
                if (open.empty() || tags[static_cast<std::size_t>(open.back())].name != tag.name)
                    return false;
                // An end tag has the parent of the tag it closes.
                tag.parent = tags[static_cast<std::size_t>(open.back())].parent;
                open.pop_back();
            }
            tags.push_back(std::move(tag));
            // Pushed after storing the tag, so the index is that of the tag just added.
            if (tags.back().kind == TagKind::Start)
                open.push_back(static_cast<int>(tags.size() - 1));
            at = p;
        }
        // A start tag left unclosed at the end of the text also counts as not well-formed.
        return open.empty();
    }

    // Writes one code point as 1 to 4 UTF-8 bytes; 0xE9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
    // Unescape only passes values up to 0x10FFFF.
    void AppendUtf8(std::string& out, std::uint32_t c)
    {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // Character data as it reads: entity and character references replaced.
    std::string Unescape(const std::string& text)
    {
        // Only the five predefined entities are replaced; any other named reference is copied
        // through as written.
        static const std::map<std::string, char> kEntities
            = { { "amp", '&' }, { "lt", '<' }, { "gt", '>' }, { "quot", '"' }, { "apos", '\'' } };
        std::string out;
        std::size_t at = 0;
        while (at < text.size()) {
            // A '&' with no ';' after it anywhere is copied as an ordinary character.
            const std::size_t semicolon = text[at] == '&' ? text.find(';', at) : std::string::npos;
            if (semicolon == std::string::npos) {
                out += text[at++];
                continue;
            }
            // The text between '&' and ';': "&#x41;" gives "#x41".
            const std::string name = text.substr(at + 1, semicolon - at - 1);
            if (auto entity = kEntities.find(name); entity != kEntities.end()) {
                out += entity->second;
            } else if (name.size() > 1 && name[0] == '#') {
                // "#x41" reads hex digits "41" = 65 and appends 'A'; "#65" reads decimal to the
                // same result. "&#;" has a name of size 1 and is kept as written.
                const bool hex = name[1] == 'x' || name[1] == 'X';
                const std::string digits = name.substr(hex ? 2 : 1);
                char* stop = nullptr;
                const unsigned long code = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
                // strtoul stops at the first character it cannot use, so "#12z" leaves stop on 'z'
                // and the reference is copied unchanged, as are empty digits and values above
                // 0x10FFFF.
                if (digits.empty() || *stop != '\0' || code > 0x10FFFF)
                    out += text.substr(at, semicolon - at + 1);
                else
                    AppendUtf8(out, static_cast<std::uint32_t>(code));
            } else {
                out += text.substr(at, semicolon - at + 1);
            }
            at = semicolon + 1;
        }
        return out;
    }

    // The text as character data; false for a control character XML cannot carry.
    bool Escape(const std::string& text, std::string& out)
    {
        // out is cleared first; on false it holds a partial result that callers throw away.
        out.clear();
        for (const char c : text) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            // Tab, line feed and carriage return are written as references so a reader gets these
            // exact characters back instead of line ends normalised.
            case '\t':
                out += "&#x9;";
                break;
            case '\n':
                out += "&#xA;";
                break;
            case '\r':
                out += "&#xD;";
                break;
            default:
                // Other bytes below 0x20 are not allowed in XML 1.0 at all, so the whole text is
                // refused; bytes from 0x7F up, UTF-8 included, pass unchanged.
                if (static_cast<unsigned char>(c) < 0x20)
                    return false;
                out += c;
            }
        }
        return true;
    }

    // The first attribute with exactly this qualified name, or null; the pointer is valid only as
    // long as the tag.
    const std::string* AttributeOf(const Tag& tag, const std::string& name)
    {
        for (const auto& [key, value] : tag.attributes)
            if (key == name)
                return &value;
        return nullptr;
    }

    // "dc:description" gives "dc"; a name without a colon gives "".
    std::string PrefixOf(const std::string& name)
    {
        const std::size_t colon = name.find(':');
        return colon == std::string::npos ? std::string() : name.substr(0, colon);
    }

    // "dc:description" gives "description"; a name without a colon is returned whole.
    std::string LocalOf(const std::string& name)
    {
        const std::size_t colon = name.find(':');
        return colon == std::string::npos ? name : name.substr(colon + 1);
    }

    // ASCII case-insensitive, and both must end together: "X-Default" matches "x-default",
    // "x-defaults" does not.
    bool EqualsIgnoringCase(const std::string& a, const char* b)
    {
        std::size_t i = 0;
        for (; i < a.size() && b[i]; ++i)
            if (std::tolower(static_cast<unsigned char>(a[i]))
                != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return i == a.size() && !b[i];
    }

    // Where whitespace in front of at begins.
    std::size_t SpaceBefore(const std::string& xml, std::size_t at)
    {
        // In "a\n  <b" with at on '<', returns the index just after 'a', so entries are inserted
        // or removed together with their indentation.
        while (at > 0 && IsSpace(xml[at - 1]))
            --at;
        return at;
    }

    // What the packet says and where.
    struct Layout {
        std::vector<Tag> tags;
        // The single prefix bound to the RDF namespace; Read refuses a packet with two.
        std::string rdf; // prefix of the RDF namespace
        // One map for the whole packet, regardless of scope; Read refuses a prefix bound to two
        // different namespaces, so each prefix here has one meaning.
        std::map<std::string, std::string> prefixes; // every declaration: prefix -> namespace
        // -1 when the packet has no dc:description; Read then returns without looking for an
        // rdf:Alt.
        int description = -1; // the dc:description start tag
        int alt = -1; // its rdf:Alt
        // Start and Empty rdf:li tags that are direct children of the rdf:Alt, in document order.
        std::vector<int> items; // the rdf:li start (or empty) tags in the rdf:Alt
        int defaultItem = -1; // the x-default one among them
        // Set whenever Read returns false; becomes the reason in the Unsupported result.
        std::string why;
    };

    // The first later end tag with the same name and parent closes start; an empty tag is its own
    // end. -1 when none is found.
    int EndOf(const Layout& layout, int start)
    {
        if (layout.tags[static_cast<std::size_t>(start)].kind == TagKind::Empty)
            return start;
        for (std::size_t i = static_cast<std::size_t>(start) + 1; i < layout.tags.size(); ++i)
            if (layout.tags[i].kind == TagKind::End
                && layout.tags[i].parent == layout.tags[static_cast<std::size_t>(start)].parent
                && layout.tags[i].name == layout.tags[static_cast<std::size_t>(start)].name)
                return static_cast<int>(i);
        return -1;
    }

    bool Read(const std::string& xml, Layout& layout)
    {
        if (!ReadTags(xml, layout.tags)) {
            layout.why = "the XMP packet is not well-formed";
            return false;
        }
        for (const Tag& tag : layout.tags) {
            for (const auto& [name, value] : tag.attributes) {
                // A default namespace of dc or RDF would put unprefixed names in them, which the
                // prefix matching below cannot see, so it is refused.
                if (name == "xmlns") {
                    if (value == kDcNamespace || value == kRdfNamespace) {
                        layout.why = "the XMP packet declares a default namespace we edit";
                        return false;
                    }
                    continue;
                }
                // compare on a name shorter than six characters just differs, so such attributes
                // are skipped.
                if (name.compare(0, 6, "xmlns:") != 0)
                    continue;
                const std::string prefix = name.substr(6);
                // emplace keeps the first binding; the same prefix redeclared with the same
                // namespace is accepted.
                auto [it, added] = layout.prefixes.emplace(prefix, value);
                if (!added && it->second != value) {
                    layout.why = "the XMP packet binds the prefix " + prefix + " to two namespaces";
                    return false;
                }
            }
        }
        std::vector<std::string> dcPrefixes;
        for (const auto& [prefix, uri] : layout.prefixes) {
            if (uri == kDcNamespace)
                dcPrefixes.push_back(prefix);
            if (uri == kRdfNamespace) {
                if (!layout.rdf.empty()) {
                    layout.why = "the XMP packet has two prefixes for RDF";
                    return false;
                }
                layout.rdf = prefix;
            }
        }
        if (layout.rdf.empty()) {
            layout.why = "the XMP packet has no RDF";
            return false;
        }
        // Matches local name "description" under any prefix bound to dc, e.g. "dcx:description"
        // when dcx is bound to the dc namespace.
        const auto isDc = [&](const std::string& name) {
            if (LocalOf(name) != "description")
                return false;
            for (const std::string& prefix : dcPrefixes)
                if (PrefixOf(name) == prefix)
                    return true;
            return false;
        };
        for (std::size_t i = 0; i < layout.tags.size(); ++i) {
            const Tag& tag = layout.tags[i];
            // The attribute form of the property is not edited here, so its presence refuses the
            // packet.
            for (const auto& attribute : tag.attributes) {
                if (isDc(attribute.first)) {
                    layout.why = "the XMP packet has dc:description as an attribute";
                    return false;
                }
            }
            // End tags are skipped so each property is counted once; an empty dc:description
            // counts too.
            if (tag.kind == TagKind::End || !isDc(tag.name))
                continue;
            if (layout.description != -1) {
                layout.why = "the XMP packet has two dc:description properties";
                return false;
            }
            layout.description = static_cast<int>(i);
        }
        if (layout.description == -1)
            return true;

        // For an empty dc:description EndOf returns the tag itself, the loop does not run and alt
        // stays -1, which is refused below.
        const int end = EndOf(layout, layout.description);
        const std::string altName = layout.rdf + ":Alt";
        const std::string liName = layout.rdf + ":li";
        for (int i = layout.description + 1; i < end; ++i) {
            const Tag& tag = layout.tags[static_cast<std::size_t>(i)];
            if (tag.kind == TagKind::End)
                continue;
            // Only the first direct rdf:Alt start tag is taken; a second one reaches the check at
            // the end of the loop and is refused.
            if (tag.parent == layout.description && tag.name == altName && tag.kind == TagKind::Start
                && layout.alt == -1) {
                layout.alt = i;
                continue;
            }
            // Tags nested inside an entry have that entry as parent and pass this loop; ItemText
            // refuses them if the entry is the x-default one.
            if (layout.alt != -1 && tag.parent == layout.alt && tag.name == liName) {
                layout.items.push_back(i);
                const std::string* lang = AttributeOf(tag, "xml:lang");
                if (lang && EqualsIgnoringCase(*lang, "x-default")) {
                    if (layout.defaultItem != -1) {
                        layout.why = "the XMP description has two x-default entries";
                        return false;
                    }
                    layout.defaultItem = i;
                }
                continue;
            }
            // Any other direct child of the property or of the Alt, such as an rdf:Bag, makes the
            // description something this code does not rewrite.
            if (tag.parent == layout.description || (layout.alt != -1 && tag.parent == layout.alt)) {
                layout.why = "the XMP description is not a plain language alternative";
                return false;
            }
        }
        // A dc:description holding plain text or nothing at all is not a language alternative.
        if (layout.alt == -1) {
            layout.why = "the XMP description is not a language alternative";
            return false;
        }
        return true;
    }

    // The text of an rdf:li; false when it holds more than character data.
    bool ItemText(const std::string& xml, const Layout& layout, int item, std::string& text)
    {
        const Tag& tag = layout.tags[static_cast<std::size_t>(item)];
        if (tag.kind == TagKind::Empty) {
            text.clear();
            return true;
        }
        const int end = EndOf(layout, item);
        // Its end tag must be the very next tag: any child element in between means it is not
        // plain text.
        if (end != item + 1)
            return false;
        // The raw characters from just after the start tag's '>' to the end tag's '<'.
        const std::string raw
            = xml.substr(tag.end, layout.tags[static_cast<std::size_t>(end)].begin - tag.end);
        // A '<' here can only start a comment, CDATA section or instruction, since ReadTags turns
        // any other '<' into a tag.
        if (raw.find('<') != std::string::npos)
            return false; // a comment or CDATA section inside: not ours to rewrite
        text = Unescape(raw);
        return true;
    }

    XmpEdit Unsupported(std::string why)
    {
        return XmpEdit { XmpEditStatus::Unsupported, std::string(), std::move(why) };
    }

    XmpEdit Changed(std::string packet)
    {
        return XmpEdit { XmpEditStatus::Changed, std::move(packet), std::string() };
    }

    // Inserts a dc:description property into the rdf:Description that declares
    // the dc namespace, else the first one (declaring the namespace there).
    XmpEdit InsertProperty(const std::string& xml, const Layout& layout, const std::string& escaped)
    {
        const std::string descriptionName = layout.rdf + ":Description";
        int target = -1;
        std::string dc;
        // The search stops at the first rdf:Description with dc in scope; until then target keeps
        // the first rdf:Description seen.
        for (std::size_t i = 0; i < layout.tags.size() && dc.empty(); ++i) {
            const Tag& tag = layout.tags[i];
            if (tag.kind == TagKind::End || tag.name != descriptionName)
                continue;
            if (target == -1)
                target = static_cast<int>(i);
            // The dc prefix in scope here: declared on this tag or one enclosing it.
            for (int at = static_cast<int>(i); at != -1 && dc.empty();
                 at = layout.tags[static_cast<std::size_t>(at)].parent)
                for (const auto& [name, value] : layout.tags[static_cast<std::size_t>(at)].attributes)
                    if (name.compare(0, 6, "xmlns:") == 0 && value == kDcNamespace) {
                        // dc is in scope here, so the property goes into this description under
                        // that prefix.
                        dc = name.substr(6);
                        target = static_cast<int>(i);
                    }
        }
        if (target == -1)
            return Unsupported("the XMP packet has no rdf:Description");
        const Tag& tag = layout.tags[static_cast<std::size_t>(target)];
        std::string declaration;
        if (dc.empty()) {
            // prefixes covers the whole packet, so any binding of dc elsewhere, even out of this
            // tag's scope, stops the insert.
            if (layout.prefixes.count("dc"))
                return Unsupported("the XMP packet uses the prefix dc for another namespace");
            dc = "dc";
            declaration = std::string(" xmlns:dc=\"") + kDcNamespace + "\"";
        }
        const std::string r = layout.rdf;
        // Written on one line with no layout whitespace; the value becomes the x-default entry.
        const std::string property = "<" + dc + ":description><" + r + ":Alt><" + r
            + ":li xml:lang=\"x-default\">" + escaped + "</" + r + ":li></" + r + ":Alt></" + dc
            + ":description>";
        std::string out = xml;
        // rfind starts at the final '>' and finds the '/' of "/>", so <rdf:Description
        // rdf:about=""/> becomes <rdf:Description rdf:about=""
        // xmlns:dc=...>property</rdf:Description>.
        if (tag.kind == TagKind::Empty) {
            // <rdf:Description .../> becomes <rdf:Description ...>property</rdf:Description>.
            const std::size_t slash = xml.rfind('/', tag.end - 1);
            out.replace(slash, tag.end - slash, declaration + ">" + property + "</" + descriptionName + ">");
        } else {
            // The property goes in after '>' first; inserting the declaration before '>' first
            // would shift tag.end and misplace the property.
            out.insert(tag.end, property);
            out.insert(tag.end - 1, declaration);
        }
        return Changed(std::move(out));
    }

} // namespace

XmpEdit SetXmpDescription(const std::string& packet, const std::string& text)
{
    std::string escaped;
    // Empty text is refused as well; RemoveXmpDescription is how a description is taken out.
    if (text.empty() || !Escape(text, escaped))
        return Unsupported("the text holds characters XMP cannot carry");
    Layout layout;
    if (!Read(packet, layout))
        return Unsupported(layout.why);
    if (layout.description == -1)
        return InsertProperty(packet, layout, escaped);

    const std::string li = layout.rdf + ":li";
    std::string out = packet;
    // The Alt exists but has no x-default entry, so one is added.
    if (layout.defaultItem == -1) {
        // First in the alternative, as x-default belongs, laid out like the entries there.
        const Tag& alt = layout.tags[static_cast<std::size_t>(layout.alt)];
        const std::string item = "<" + li + " xml:lang=\"x-default\">" + escaped + "</" + li + ">";
        // With no entries the new one follows the Alt's start tag directly, with no whitespace.
        if (layout.items.empty()) {
            out.insert(alt.end, item);
        } else {
            const Tag& first = layout.tags[static_cast<std::size_t>(layout.items.front())];
            const std::size_t space = SpaceBefore(packet, first.begin);
            // Inserts the new entry plus a copy of the first entry's leading whitespace, so "\n
            // <rdf:li>" becomes "\n     <new>\n     <rdf:li>".
            out.insert(first.begin, item + packet.substr(space, first.begin - space));
        }
        return Changed(std::move(out));
    }
    std::string now;
    if (!ItemText(packet, layout, layout.defaultItem, now))
        return Unsupported("the XMP description's x-default entry is not plain text");
    // Compared after unescaping, so an entry holding "&#x41;" when the text is "A" counts as
    // unchanged.
    if (now == text)
        return XmpEdit { XmpEditStatus::Unchanged, packet, std::string() };
    const Tag& item = layout.tags[static_cast<std::size_t>(layout.defaultItem)];
    // <rdf:li xml:lang="x-default"/> has its "/>" replaced by ">text</rdf:li>".
    if (item.kind == TagKind::Empty) {
        const std::size_t slash = packet.rfind('/', item.end - 1);
        out.replace(slash, item.end - slash, ">" + escaped + "</" + li + ">");
    } else {
        // ItemText has checked that the entry's end tag is the very next tag.
        const Tag& end = layout.tags[static_cast<std::size_t>(layout.defaultItem + 1)];
        out.replace(item.end, end.begin - item.end, escaped);
    }
    return Changed(std::move(out));
}

XmpEdit RemoveXmpDescription(const std::string& packet, const std::string& text)
{
    Layout layout;
    if (!Read(packet, layout))
        return Unsupported(layout.why);
    std::string now;
    // Read still runs first, so a packet it cannot read is reported as Unsupported even when there
    // is nothing to remove.
    if (layout.defaultItem == -1 || text.empty())
        return XmpEdit { XmpEditStatus::Unchanged, packet, std::string() };
    if (!ItemText(packet, layout, layout.defaultItem, now))
        return Unsupported("the XMP description's x-default entry is not plain text");
    // Removal only takes out the exact text the caller expects; an entry edited since then stays.
    if (now != text)
        return XmpEdit { XmpEditStatus::Unchanged, packet, std::string() };

    // The whole property when nothing else is in it, else the one entry; either
    // with the whitespace that laid it out.
    const bool alone = layout.items.size() == 1;
    // alone means the x-default entry is the only item, so the whole dc:description goes.
    const int first = alone ? layout.description : layout.defaultItem;
    const int last = EndOf(layout, first);
    // From the whitespace in front of the first tag to after the last one, so the line that held
    // it goes and the line break after it stays.
    const std::size_t from = SpaceBefore(packet, layout.tags[static_cast<std::size_t>(first)].begin);
    const std::size_t to = layout.tags[static_cast<std::size_t>(last)].end;
    std::string out = packet;
    out.erase(from, to - from);
    return Changed(std::move(out));
}

namespace {

    const char kPacketBegin[] = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                                " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";

    // The end of a packet of ours, with room for a longer description later
    // without the packet growing.
    std::string PacketEnd()
    {
        std::string end = " </rdf:RDF>\n"
                          "</x:xmpmeta>\n";
        // 16 lines of 63 spaces and a line break, the whitespace FitXmpPacket trims or grows in
        // front of the end instruction.
        for (std::size_t line = 0; line < kNewPacketPadding / 64; ++line)
            end += std::string(63, ' ') + "\n";
        end += "<?xpacket end=\"w\"?>";
        return end;
    }

} // namespace

// Returns "" when the text cannot be escaped; unlike SetXmpDescription, empty text gives an empty
// x-default entry.
std::string NewXmpPacket(const std::string& text)
{
    std::string escaped;
    if (!Escape(text, escaped))
        return std::string();
    return kPacketBegin
        + std::string("  <rdf:Description rdf:about=\"\"\n"
                      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                      "   <dc:description>\n"
                      "    <rdf:Alt>\n"
                      "     <rdf:li xml:lang=\"x-default\">")
        + escaped
        + "</rdf:li>\n"
          "    </rdf:Alt>\n"
          "   </dc:description>\n"
          "  </rdf:Description>\n"
        + PacketEnd();
}

std::string NewXmpScalePacket(
    const std::string& xResolution, const std::string& yResolution, const std::string& calibrationName)
{
    std::string name;
    std::string x;
    std::string y;
    // Each value is escaped; any of the three failing gives "" for the whole packet.
    if (!Escape(calibrationName, name) || !Escape(xResolution, x) || !Escape(yResolution, y))
        return std::string();
    const std::string prefix = kScalePrefix;
    return kPacketBegin
        + std::string("  <rdf:Description rdf:about=\"\"\n"
                      "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                      "    xmlns:")
        + prefix + "=\"" + kScaleNamespace + "\">\n" + "   <tiff:XResolution>" + x + "</tiff:XResolution>\n"
        + "   <tiff:YResolution>" + y + "</tiff:YResolution>\n"
        + "   <tiff:ResolutionUnit>3</tiff:ResolutionUnit>\n" + "   <" + prefix + ":Calibration>" + name
        + "</" + prefix + ":Calibration>\n" + "  </rdf:Description>\n" + PacketEnd();
}

// Makes the packet exactly size bytes by changing only the whitespace in front of the last
// "<?xpacket end"; false when that instruction is missing or its padding is too short.
bool FitXmpPacket(std::string& packet, std::size_t size)
{
    if (packet.size() == size)
        return true;
    const std::size_t end = packet.rfind("<?xpacket end");
    if (end == std::string::npos)
        return false;
    // The padding runs from here to end, so its length is end - padding.
    const std::size_t padding = SpaceBefore(packet, end);
    if (packet.size() > size) {
        const std::size_t excess = packet.size() - size;
        // Only padding may be removed; shrinking never touches content.
        if (end - padding < excess)
            return false;
        // Keep the line break in front of the instruction where there is one.
        const std::size_t keep = end - padding > excess && IsSpace(packet[end - 1]) ? 1 : 0;
        packet.erase(end - keep - excess, excess);
    } else {
        // Growing inserts spaces before the last padding byte, the line break in a packet of ours;
        // with no padding they go straight before the instruction. A 2000-byte packet fitted to
        // 2048 gains 48 spaces.
        const std::size_t keep = end > padding ? 1 : 0;
        packet.insert(end - keep, size - packet.size(), ' ');
    }
    return true;
}

} // namespace store
