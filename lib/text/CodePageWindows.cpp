/*
 * Fills the table through the Windows conversion API: pageNumber turns the name into a page
 * number, 0 when it knows none, and SystemTable converts the 256 byte values one by one.
 */
#include "CodePageSystem.h"

#include <QByteArray>
#include <windows.h>

namespace {

// The system's number for a page's name: windows-NNNN, cpNNNN, ibmNNN, koi8-r/-u, iso-8859-N.
UINT pageNumber(const QByteArray &name)
{
    const QByteArray n = name.toLower();
    bool ok = false;
    for (const char *prefix : {"windows-", "cp", "ibm"}) {
        if (n.startsWith(prefix)) {
            const UINT number = n.mid(qsizetype(qstrlen(prefix))).toUInt(&ok);
            // "windows-1251" gives 1251; a rest that is not a number gives 0, which SystemTable
            // refuses.
            return ok ? number : 0;
        }
    }
    if (n == "koi8-r")
        return 20866;
    if (n == "koi8-u")
        return 21866;
    if (n.startsWith("iso-8859-")) {
        const UINT part = n.mid(9).toUInt(&ok);
        // "iso-8859-5" gives 28590 + 5 = 28595.
        return ok ? 28590 + part : 0;
    }
    return 0;
}

} // namespace

namespace CodePage {

bool SystemTable(const char *name, std::array<char16_t, 256> &table)
{
    const UINT page = pageNumber(name);
    CPINFO info;
    // Multi-byte pages are refused, since a byte there need not be a character.
    if (page == 0 || !GetCPInfo(page, &info) || info.MaxCharSize != 1)
        return false;
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        wchar_t ch = 0;
        const int made = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, &byte, 1, &ch, 1);
        table[b] = made == 1 && ch != 0xFFFD ? char16_t(ch) : char16_t(b);
    }
    return true;
}

} // namespace CodePage
