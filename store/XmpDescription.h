#pragma once
// The default-language entry of an XMP packet's dc:description, edited in the
// packet's own text: every other property, attribute, namespace declaration and
// byte of formatting stays as it was, and other languages' entries too.
#include <string>

namespace store {

enum class XmpEditStatus {
    Changed, // packet holds the edited packet
    Unchanged, // nothing to do: it already says so, or there is nothing of ours to remove
    Unsupported, // a packet laid out in a way this editor does not take on (why says how)
};

struct XmpEdit {
    XmpEditStatus status = XmpEditStatus::Unsupported;
    std::string packet;
    std::string why;
};

// Makes the x-default entry of dc:description say text (not empty).
XmpEdit SetXmpDescription(const std::string& packet, const std::string& text);
// Removes the x-default entry when it says text, and the whole property when no
// other language is left in it.
XmpEdit RemoveXmpDescription(const std::string& packet, const std::string& text);

// A packet of its own holding only the description, with room to grow in place.
std::string NewXmpPacket(const std::string& text);

// The namespace of the program's own XMP properties and its prefix.
constexpr const char* kScaleNamespace = "http://ns.trelvix.invalid/scale/1.0/";
constexpr const char* kScalePrefix = "trelvix";

// A packet of its own holding a picture's scale: tiff:XResolution and
// tiff:YResolution as given (rationals "N/D"), tiff:ResolutionUnit 3
// (centimetres) and trelvix:Calibration, the calibration's name, with the same
// room to grow in place as NewXmpPacket. Empty when the name holds characters XMP
// cannot carry.
std::string NewXmpScalePacket(
    const std::string& xResolution, const std::string& yResolution, const std::string& calibrationName);

// Gives packet the size it had by taking from or adding to the whitespace
// padding in front of its closing "<?xpacket end" instruction. False (and packet
// unchanged) when it has no such padding or not enough of it.
bool FitXmpPacket(std::string& packet, std::size_t size);

} // namespace store
