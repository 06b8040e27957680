#include "utilities/CaseFolding.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace postwarden {

namespace {

bool isAsciiCapital(unsigned char c) {
    return c >= 'A' && c <= 'Z';
}

bool isLatin1Capital(unsigned char c) {
    return isAsciiCapital(c) || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}

#if defined(__SSE2__)
// The bytes compare as signed: 'A' to 'Z' are positive, 0xC0 to 0xDE negative.
__m128i asciiCapitals(__m128i v) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
}

__m128i latin1Capitals(__m128i v) {
    const __m128i range = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC0 - 1))),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xDE + 1))));
    const __m128i times = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xD7)));
    return _mm_or_si128(asciiCapitals(v), _mm_andnot_si128(times, range));
}
#endif

// Latin1 adds the Latin-1 capitals to A to Z.
template <bool Latin1> void lower(char* text, qsizetype length) {
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i gap = _mm_set1_epi8(32);
    for (; i + 16 <= length; i += 16) {
        auto* at = reinterpret_cast<__m128i*>(text + i);
        const __m128i v = _mm_loadu_si128(at);
        const __m128i capitals = Latin1 ? latin1Capitals(v) : asciiCapitals(v);
        _mm_storeu_si128(at, _mm_add_epi8(v, _mm_and_si128(capitals, gap)));
    }
#endif
    for (; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (Latin1 ? isLatin1Capital(c) : isAsciiCapital(c))
            text[i] = static_cast<char>(c + 32);
    }
}

} // namespace

void CaseFolding::lowerAscii(char* text, qsizetype length) {
    lower<false>(text, length);
}

void CaseFolding::foldLatin1(char* text, qsizetype length) {
    lower<true>(text, length);
}

} // namespace postwarden
