// DIB blip records for tests: the record (header, one UID, the tag byte,
// then a bitmap without its BMP file header) and a blip store entry that
// reads it from memory.
#pragma once

#include <cstdint>
#include <string>

#include "office/officeart/escher.h"

inline std::string dibBlipRecord(const std::string &dib)
{
    std::string rec;
    const uint16_t verInst = uint16_t(0x7A8 << 4), type = 0xF01F;
    const uint32_t body = 17 + uint32_t(dib.size());
    const uint8_t header[8] = {uint8_t(verInst),    uint8_t(verInst >> 8), uint8_t(type),
                               uint8_t(type >> 8),  uint8_t(body),         uint8_t(body >> 8),
                               uint8_t(body >> 16), uint8_t(body >> 24)};
    rec.append(reinterpret_cast<const char *>(header), 8);
    rec.append(16, 'U');
    rec.append(1, char(0xFF));
    return rec + dib;
}

// An entry over rec, which must outlive it.
inline EscherBlip dibBlipOver(const std::string &rec)
{
    EscherBlip blip{};
    blip.blipType = Escher_blipDib;
    blip.kind = Escher_blipKind(blip.blipType);
    blip.size = uint32_t(rec.size());
    EscherSource_initMemory(&blip.source, reinterpret_cast<const uint8_t *>(rec.data()),
                            uint32_t(rec.size()));
    return blip;
}
