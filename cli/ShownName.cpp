/*
 * Makes one pass over the bytes of a name, appending either an escape or the byte itself, with one
 * byte of lookahead for two-byte C1 characters.
 */
#include "ShownName.h"

#include <cstdio>

namespace {

constexpr unsigned char kDelete = 0x7f;
// UTF-8 encodes U+0080 .. U+009F as this byte followed by 0x80 .. 0x9F.
constexpr unsigned char kC1Lead = 0xc2;

std::string escaped(const char *format, unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string ShownName(const std::string &name)
{
    std::string shown;
    shown.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would otherwise be negative and pass the c <
        // 0x20 test.
        const auto c = static_cast<unsigned char>(name[i]);
        // After the last byte this is 0, so a trailing 0xc2 is copied as it stands.
        const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
        if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c < 0x20 || c == kDelete) {
            shown += escaped("\\x%02x", c);
        } else if (c == kC1Lead && next >= 0x80 && next <= 0x9f) {
            shown += escaped("\\u%04x", next);
            ++i;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}
