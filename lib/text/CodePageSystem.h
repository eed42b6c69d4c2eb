#pragma once

#include <array>

// What the system's converter makes of each byte of a single-byte code page, named as in
// "windows-1251". A byte the page leaves undefined keeps its value (0x98 -> U+0098). One file per
// platform: Linux's through Qt's converters (ICU), Windows's through the system's own pages.
namespace CodePage {

bool SystemTable(const char *name, std::array<char16_t, 256> &table);

} // namespace CodePage
