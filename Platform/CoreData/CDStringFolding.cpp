/*
 * Folds text for comparison along two paths. Plain ASCII is lowered byte by byte without ICU;
 * anything else becomes UTF-16, loses its accents, is case folded and is then recomposed. An ICU
 * step that fails is skipped, so the caller still gets a string.
 */
#include "Platform/CoreData/CDStringFolding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

std::string CDFoldString(std::string_view text, int options) {
    if (options == CDFoldNone) return std::string(text);
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    // ASCII holds no combining marks, so the diacritics option has nothing to remove here.
    if (ascii) {
        std::string out(text);
        if (options & CDFoldCase) {
            for (auto& c : out) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    if (options & CDFoldDiacritics) {
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString decomposed = nfd->normalize(s, status);
            if (U_SUCCESS(status)) {
                icu::UnicodeString stripped;
                for (int32_t i = 0; i < decomposed.length();) {
                    UChar32 c = decomposed.char32At(i);
                    // Decomposed é is e followed by the mark U+0301; dropping the mark leaves e.
                    if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
                    i += U16_LENGTH(c);
                }
                s = stripped;
            }
        }
    }
    if (options & CDFoldCase) s.foldCase();
    // ICU calls return at once on a failed status, so an earlier failure must be cleared before
    // composing.
    status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(s, status);
        if (U_SUCCESS(status)) s = composed;
    }
    std::string out;
    s.toUTF8String(out);
    return out;
}
