// Word list-number texts.
#include "word/reader/listnum.h"

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/propids.h"
#include "layout/listnum.h"

// Codes 1 to 4 and 11 pick their own keyword; any other code, 0 included, falls to decimal.
uint32_t ListNum_wordFormatKeyword(uint32_t code)
{
    switch (code) {
    case WordNumFormat_upperRoman: return KwId_upperRoman;
    case WordNumFormat_lowerRoman: return KwId_lowerRoman;
    case WordNumFormat_upperAlpha: return KwId_upperAlpha;
    case WordNumFormat_lowerAlpha: return KwId_lowerAlpha;
    case WordNumFormat_cjkIdeographic: return KwId_cjkIdeographic;
    default: return KwId_decimal;
    }
}

int ListNum_wordFormatText(int32_t number, uint32_t code, char16_t **out)
{
    *out = nullptr;
    uint32_t keyword = ListNum_wordFormatKeyword(code);
    // The first call, without a buffer, gives the length that sizes the allocation; the second
    // writes the characters.
    uint32_t length = ListNum_format(number, keyword, nullptr);
    // One extra character for the terminator; the size_t cast keeps the sum out of 32-bit
    // overflow.
    char16_t *text = static_cast<char16_t *>(Mem_malloc((size_t(length) + 1) * sizeof(char16_t)));
    if (!text)
        return Res_noMemory;
    ListNum_format(number, keyword, text);
    // The terminator is set here, after the length characters.
    text[length] = 0;
    *out = text;
    return Res_ok;
}
