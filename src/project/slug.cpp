#include "project/slug.hpp"

#include <climits>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace folio::project {

namespace {

enum class CharClass { word, space, hyphen, other };

bool is_word_char(UChar32 c) {
    if (c == u'_') {
        return true;
    }
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
        return true;
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
    default:
        return false;
    }
}

// Whitespace as the slug rules define it: space separators, plus everything whose bidirectional
// class is a white space, paragraph or segment separator (tab, line feed, U+2028, U+2029, ...).
bool is_space_char(UChar32 c) {
    if (u_charType(c) == U_SPACE_SEPARATOR) {
        return true;
    }
    const UCharDirection dir = u_charDirection(c);
    return dir == U_WHITE_SPACE_NEUTRAL || dir == U_BLOCK_SEPARATOR || dir == U_SEGMENT_SEPARATOR;
}

CharClass classify(UChar32 c) {
    if (c == u'-') {
        return CharClass::hyphen;
    }
    if (is_word_char(c)) {
        return CharClass::word;
    }
    if (is_space_char(c)) {
        return CharClass::space;
    }
    return CharClass::other;
}

} // namespace

std::string slugify(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw std::length_error("slugify: text too long");
    }
    // Invalid UTF-8 sequences become U+FFFD, a symbol, which the filter below drops.
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));

    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("slugify: no NFKD data: ") + u_errorName(status));
    }
    const icu::UnicodeString decomposed = nfkd->normalize(source, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("slugify: normalisation failed: ") +
                                 u_errorName(status));
    }

    // Marks go before lower-casing, so the accents of decomposed letters vanish.
    icu::UnicodeString unmarked;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) {
            unmarked.append(c);
        }
        i += U16_LENGTH(c);
    }

    // The root locale gives the default full mapping whatever the user's locale is.
    unmarked.toLower(icu::Locale::getRoot());

    std::vector<std::pair<UChar32, CharClass>> kept;
    kept.reserve(static_cast<std::size_t>(unmarked.length()));
    for (int32_t i = 0; i < unmarked.length();) {
        const UChar32 c = unmarked.char32At(i);
        const CharClass cls = classify(c);
        if (cls != CharClass::other) {
            kept.emplace_back(c, cls);
        }
        i += U16_LENGTH(c);
    }

    // Whitespace is trimmed at both ends; hyphens at the ends stay.
    std::size_t begin = 0;
    std::size_t end = kept.size();
    while (begin < end && kept[begin].second == CharClass::space) {
        ++begin;
    }
    while (end > begin && kept[end - 1].second == CharClass::space) {
        --end;
    }

    icu::UnicodeString slug;
    bool in_separator_run = false;
    for (std::size_t i = begin; i < end; ++i) {
        const auto [c, cls] = kept[i];
        if (cls == CharClass::word) {
            slug.append(c);
            in_separator_run = false;
        } else if (!in_separator_run) {
            slug.append(static_cast<UChar32>(u'-'));
            in_separator_run = true;
        }
    }

    std::string result;
    slug.toUTF8String(result);
    return result;
}

std::string slug_with_fallback(std::string_view name, SlugUse use) {
    std::string slug = slugify(name);
    if (slug.empty()) {
        slug = use == SlugUse::page ? "oldal" : "projekt";
    }
    return slug;
}

std::string make_unique_slug(std::string_view base_slug, const Json& existing_pages) {
    if (!existing_pages.is_object() || !existing_pages.contains(std::string(base_slug))) {
        return std::string(base_slug);
    }
    // The document's objects are vectors: look candidates up in a set built once.
    std::unordered_set<std::string_view> taken;
    taken.reserve(existing_pages.size());
    for (auto it = existing_pages.begin(); it != existing_pages.end(); ++it) {
        taken.insert(it.key());
    }
    const std::string prefix = std::string(base_slug) + "-";
    for (unsigned long long n = 1;; ++n) {
        std::string candidate = prefix + std::to_string(n);
        if (!taken.contains(candidate)) {
            return candidate;
        }
    }
}

} // namespace folio::project
